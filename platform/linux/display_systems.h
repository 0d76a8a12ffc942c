// The window systems the Linux backend picks among as the program starts, as SDL picks
// its video drivers: a table of them (platform/backends.cmake's CHOOSES, in that order),
// each with a name, a probe and a way to make its backend, walked in order; the first
// whose probe answers is taken. For a window system named N its folder (X11's: this
// one, x11_module.cpp) defines, with no header of this folder's,
//   std::string N_probe();         // the probe, as DisplaySystem::probe below
//   core::Backend& N_backend();    // its backend, as DisplaySystem::create
// and the table is generated from the list (display_system_list.cpp). No system's
// types here.
#pragma once

#include <cstddef>
#include <string>

#include "backend.h"

struct DisplaySystem {
  // As SDL_VIDEODRIVER names it ("x11", "wayland").
  const char* name;
  // Whether the display answers: "" when it does (what the probe opened may be kept
  // for the window), else why not, for the one-line error. Bounded in time.
  std::string (*probe)();
  // The backend, once chosen. It may be one that gives its own error when the window
  // is opened (a window system whose own parts cannot be had).
  core::Backend& (*create)();
};

// The window systems, in the order they are tried (generated from platform/backends.cmake).
extern const DisplaySystem* const DISPLAY_SYSTEMS[];
extern const std::size_t DISPLAY_SYSTEM_COUNT;

// The one of SDL's video drivers that the Linux backend has as a window system of its
// own: SDL's, which takes SDL_VIDEODRIVER's other values as SDL does.
inline constexpr char SDL_SYSTEM[] = "x11";

// What the walk found: the system taken, or (null) why no display can be had, with each
// system's reason in turn.
struct DisplayChoice {
  const DisplaySystem* system = nullptr;
  std::string why_none;
};

// The walk, given the table and SDL_VIDEODRIVER's value (null or empty: unset):
//   - unset: every system in order, the first whose probe answers;
//   - naming one of the systems (in any case): that one alone, probed;
//   - naming another of SDL's drivers ("offscreen", "kmsdrm"): SDL's system, without a
//     probe (the driver is SDL's business).
// Each probe is called at most once, and only while nothing has been taken.
DisplayChoice choose_display_system(const DisplaySystem* const* systems, std::size_t count,
                                    const char* sdl_videodriver);

// A backend that opens no window, whose open_window gives `reason`: the program stops at
// open_screen with the one-line error, as when no window can be opened. Made once: the
// choice is made once a process.
core::Backend& without_window(std::string reason);
