// Linked into the program of a build for measuring (bench/run): changes the refresh
// passes' tuning before main. PASSES_ONLY: keys and pictures only at the 10 ms passes.
// PRESENT_AT_ONCE: presenting never put off while drawing is under way.
#include "core.h"

namespace {

[[maybe_unused]] const bool tuned = [] {
  core::RefreshTuning& t = core::refresh_tuning();
#if defined(PASSES_ONLY)
  t.present_at_pause = false;
  t.input_between_passes = false;
#endif
#if defined(PRESENT_AT_ONCE)
  t.defer.quiet = std::chrono::microseconds(0);
  t.defer.max_defer = std::chrono::microseconds(0);
#endif
  return true;
}();

}  // namespace
