// Opening the game's window on an X11 desktop: the visual, the window's place on small
// screens, and the screen-saver policy. SDL types stay in platform/sdl/.
#pragma once

#include <SDL.h>

#include <string>

// After SDL_Init: sets what the driver in use needs before the window is created (a
// visual SDL can draw in on X11). Gives an error when the display cannot show the game
// at all (an 8-bit X display, or SDL's Wayland driver, which this backend does not use).
std::string prepare_display();

// Where to put the 640 x 480 window: centred on the first display, but where the
// display is smaller than the window in either direction, its top-left corner at the
// display's own on that axis, so that the top of the screen (SCORE and HIGH) stays
// visible. `x` and `y` are ready for SDL_CreateWindow.
struct WindowPlace {
  int x;
  int y;
};
WindowPlace window_place(int width, int height);
// The same decision on given display bounds; centred is SDL_WINDOWPOS_CENTERED.
WindowPlace window_place_on(const SDL_Rect& bounds, int width, int height);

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
