// Game controllers through SDL: a controller is opened when SDL reports it plugged in
// (at start as at any later time) and known to the core by its SDL instance id.
#include "sdl_pads.h"

#include <algorithm>

using core::PadButton;

std::optional<PadButton> pad_button_of(int sdl_button) {
  switch (sdl_button) {
    case SDL_CONTROLLER_BUTTON_A: return PadButton::South;
    case SDL_CONTROLLER_BUTTON_B: return PadButton::East;
    case SDL_CONTROLLER_BUTTON_X: return PadButton::West;
    case SDL_CONTROLLER_BUTTON_Y: return PadButton::North;
    case SDL_CONTROLLER_BUTTON_BACK: return PadButton::Back;
    case SDL_CONTROLLER_BUTTON_GUIDE: return PadButton::Guide;
    case SDL_CONTROLLER_BUTTON_START: return PadButton::Start;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return PadButton::LeftStick;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return PadButton::RightStick;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return PadButton::LeftShoulder;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return PadButton::RightShoulder;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return PadButton::DpadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return PadButton::DpadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return PadButton::DpadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return PadButton::DpadRight;
    default: return std::nullopt;
  }
}

void SdlPads::start() {
  SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");  // update() reads them
  started_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

void SdlPads::stop() {
  for (const Open& o : open_) SDL_GameControllerClose(o.controller);
  open_.clear();
  if (started_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  started_ = false;
}

bool SdlPads::handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_CONTROLLERDEVICEADDED: {
      // `which` is the device index here, the instance id in every later event.
      SDL_GameController* c = SDL_GameControllerOpen(e.cdevice.which);
      if (!c) return true;
      const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
      if (std::any_of(open_.begin(), open_.end(), [&](const Open& o) { return o.id == id; }))
        SDL_GameControllerClose(c);  // reported twice: opened once already
      else
        open_.push_back({c, id});
      return true;
    }
    case SDL_CONTROLLERDEVICEREMOVED: {
      const auto it = std::find_if(open_.begin(), open_.end(),
                                   [&](const Open& o) { return o.id == e.cdevice.which; });
      if (it != open_.end()) {
        SDL_GameControllerClose(it->controller);
        open_.erase(it);
      }
      core::report_pad_gone(e.cdevice.which);
      return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      passes_since_event_ = 0;
      const bool down = e.type == SDL_CONTROLLERBUTTONDOWN;
      if (const auto b = pad_button_of(e.cbutton.button)) core::report_pad_button(e.cbutton.which, *b, down);
      return true;
    }
    case SDL_CONTROLLERAXISMOTION:
      passes_since_event_ = 0;
      // A trigger's travel is 0 to 32767; the sticks do nothing.
      if (e.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT ||
          e.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) {
        const bool left = e.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT;
        const bool held = core::trigger_held(e.caxis.value / 32767.0);
        core::report_pad_button(e.caxis.which, left ? PadButton::LeftTrigger : PadButton::RightTrigger,
                                held);
      }
      return true;
    default: return false;
  }
}

void SdlPads::update() {
  if (!started_) return;
  // Held, as the core counts it: the release must not wait for a quiet read.
  const bool in_use = passes_since_event_ < IN_USE_PASSES || core::anything_held();
  if (passes_since_event_ < IN_USE_PASSES) ++passes_since_event_;
  const int every = open_.empty() ? LOOK_EVERY : in_use ? 1 : QUIET_EVERY;
  if (++passes_since_read_ < every) return;
  passes_since_read_ = 0;
  SDL_GameControllerUpdate();
}
