// Game controllers under SDL's window: SDL's game-controller support (its controller
// database, hot-plug through udev or the /dev/input folder), translated into the
// core's reports (input.h). Every call on the refresh thread, with the screen lock held
// but for start and stop.
#pragma once

#include <SDL.h>

#include <optional>
#include <vector>

#include "input.h"

// A controller button of SDL's as the core's, or nothing for those the core has no
// name for (the paddles, the touchpad, the share button).
std::optional<core::PadButton> pad_button_of(int sdl_button);

class SdlPads {
 public:
  // Starts SDL's controller subsystem (SDL's video is running): the controllers plugged
  // in now come as events at the next pass. Without it the game plays on the keyboard.
  void start();
  // Closes every controller and SDL's subsystem.
  void stop();
  // [holder] Takes an event if it is a controller's: plugged in (opened), unplugged, a
  // button or a trigger. False for every other event.
  bool handle(const SDL_Event& e);
  // At each pass: the controllers' devices are not the X connection, and SDL reads them
  // (their events then come with the pass's) and looks for newly plugged ones only when
  // asked, here alone (not at each pump of its events). The look for new devices is
  // most of what a read costs: the open controllers are read at every pass while one
  // is in use (anything held, as the core counts it, or an event in the last half
  // second), else at every QUIET_EVERY-th; with none open, SDL looks for one every
  // LOOK_EVERY passes.
  // [holder]
  void update();
  static constexpr int QUIET_EVERY = 3;
  static constexpr int LOOK_EVERY = 25;
  static constexpr int IN_USE_PASSES = 50;

 private:
  struct Open {
    SDL_GameController* controller;
    SDL_JoystickID id;
  };
  std::vector<Open> open_;
  bool started_ = false;
  int passes_since_event_ = IN_USE_PASSES;
  int passes_since_read_ = 0;
};
