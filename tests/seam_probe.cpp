// Must not build: the game and the artwork reach platform.h and nothing else of the
// platform. The seam tests compile this file with their include folders.
#include "core.h"
