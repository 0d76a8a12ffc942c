// Stand-ins for the X11 module that the program must refuse, or load only as far as its
// entry point: built with this build's stamp, another build's, or none (STAMP), with or
// without the entry point (ENTRY, which gives no backend). Any of its code that runs
// leaves the file module-code-ran in the working folder, which the x11_module case
// looks for.
#include <cstdio>

#include "module_file.h"
#if defined(THIS_BUILDS_STAMP)
#include "x11_module_stamp.h"
#define STAMP PELOCADES_X11_MODULE_STAMP
#endif

namespace {

__attribute__((constructor)) void mark_that_code_ran() {
  if (std::FILE* f = std::fopen("module-code-ran", "w")) std::fclose(f);
}

#if defined(STAMP)
PELOCADES_STAMP_NOTE(STAMP);
#endif

}  // namespace

#if defined(ENTRY)
namespace core {
class Backend;
}
extern "C" __attribute__((visibility("default"))) core::Backend* pelocades_x11_backend() {
  return nullptr;
}
#endif
