// Opening the game's window on an X11 desktop: the visual and the screen-saver policy.
// SDL types stay in platform/sdl/.
#pragma once

#include <SDL.h>

#include <string>

// After SDL_Init: sets what the driver in use needs before the window is created (a
// visual SDL can draw in on X11). Gives an error when the display cannot show the game
// at all (an 8-bit X display, or SDL's Wayland driver, which this backend does not use).
std::string prepare_display();


// The screen saver and screen lock come on as usual while the game waits; only while
// a key is held do they not, so that a long hold never blanks the screen. The refresh
// pass reports whether any key is down; the policy does the rest.
class ScreenSaverPolicy {
 public:
  // Call before SDL_Init: SDL otherwise keeps the screen saver off all the time.
  static void allow_by_default();
  // `x_display` is the window's X display, or null off X11.
  void attach(void* x_display) { x_display_ = x_display; }
  void keys_held(bool held);

 private:
  void* x_display_ = nullptr;
  bool held_ = false;
  Uint64 last_reset_ms_ = 0;
};
