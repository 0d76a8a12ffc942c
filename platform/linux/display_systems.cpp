// The walk over the Linux backend's window systems.
#include "display_systems.h"

#include <strings.h>

namespace {

// Picks a window system by running probes and keeping the first whose probe returns an empty
// string. The reasons of failed probes are joined with "; " and become why_none only when the walk
// ends with nothing taken.
bool set(const char* v) { return v && *v; }

}  // namespace

DisplayChoice choose_display_system(const DisplaySystem* const* systems, std::size_t count,
                                    const char* sdl_videodriver) {
  DisplayChoice choice;
  std::string reasons;
  auto try_system = [&](const DisplaySystem& s) {
    const std::string why = s.probe();
    if (why.empty()) {
      choice.system = &s;
      return true;
    }
    reasons += (reasons.empty() ? "" : "; ") + why;
    return false;
  };
  if (!set(sdl_videodriver)) {
    for (std::size_t i = 0; i < count; ++i)
      if (try_system(*systems[i])) return choice;
  } else {
    const DisplaySystem* named = nullptr;
    const DisplaySystem* sdl = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
      if (strcasecmp(systems[i]->name, sdl_videodriver) == 0) named = systems[i];
      if (strcasecmp(systems[i]->name, SDL_SYSTEM) == 0) sdl = systems[i];
    }
    // For "x11" both pointers are set; testing named first is what gets that system probed. If its
    // probe fails, no other system is tried.
    if (named) {
      if (try_system(*named)) return choice;
    } else if (sdl) {
      choice.system = sdl;
      return choice;
    } else {
      reasons = std::string("SDL_VIDEODRIVER names ") + sdl_videodriver + ", which this build lacks";
    }
  }
  choice.why_none = "no display (" + reasons + ")";
  return choice;
}
