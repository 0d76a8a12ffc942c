// The SDL backend as the whole backend of an `sdl` build (in the Linux build it is the
// X11 module, reached through its entry point instead).
#include "backend.h"

extern "C" core::Backend* pelocades_x11_backend();

core::Backend& core::backend() { return *pelocades_x11_backend(); }
