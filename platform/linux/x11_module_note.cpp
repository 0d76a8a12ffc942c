// The X11 module's build stamp, an ELF note that the program reads from the module's
// file before it loads it (x11_module.cpp): only a module of the same build is loaded.
#include "module_file.h"
#include "x11_module_stamp.h"

namespace {

PELOCADES_STAMP_NOTE(PELOCADES_X11_MODULE_STAMP);

}  // namespace
