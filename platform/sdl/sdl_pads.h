// Game controllers under SDL's window: SDL's game-controller support (its controller
// database, hot-plug through udev or the /dev/input folder), translated into the
// core's reports (input.h). Every call on the window thread, with the screen lock held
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
  // Whether a controller is open. Its device is not the X connection: a pass that does
  // not pump SDL's events reads it with update().
  bool any_open() const { return !open_.empty(); }
  // Reads the open controllers' devices; what they say comes as events.
  void update();

 private:
  struct Open {
    SDL_GameController* controller;
    SDL_JoystickID id;
  };
  std::vector<Open> open_;
  bool started_ = false;
};
