// Game controllers under SDL's window: SDL's game-controller support (its controller
// database, hot-plug through udev or the /dev/input folder), translated into the
// core's reports (input.h). Every call on the window thread, with the screen lock held
// but for start and stop.
#pragma once

#include <SDL.h>

#include <cstdint>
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
  // At a pass: reads the open controllers' devices, what they say coming as events. SDL
  // looks for newly plugged devices at each read too, which is most of what an idle
  // controller costs: while none is in use (nothing held, no event for half a second)
  // they are read at every QUIET_EVERY-th pass only.
  void update();
  static constexpr int QUIET_EVERY = 3;
  static constexpr int IN_USE_PASSES = 50;

 private:
  struct Open {
    SDL_GameController* controller;
    SDL_JoystickID id;
    std::uint32_t held = 0;  // the buttons SDL reported down
  };
  Open* find(SDL_JoystickID id);
  std::vector<Open> open_;
  bool started_ = false;
  int passes_since_event_ = IN_USE_PASSES;
  int quiet_passes_ = 0;
};
