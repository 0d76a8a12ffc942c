// Game controllers on Windows through XInput: xinput1_4.dll (Windows 8 on), else
// xinput9_1_0.dll, loaded when the window opens from the program's own folder or the
// system's, never from the working folder or PATH. XInput has no plug-in event and is
// polled: at each pass the controllers connected, and once a second the four user
// indexes (asking for one that is not there is the slow call). No Windows types here,
// so that the tests can reach the translation.
#pragma once

#include <cstdint>

#include "core.h"

// XINPUT_GAMEPAD's wButtons and its triggers (0 to 255) as a mask of core::pad_bit.
std::uint32_t pad_buttons_from_xinput(std::uint16_t buttons, std::uint8_t left_trigger,
                                      std::uint8_t right_trigger);

class XInputPads {
 public:
  // XInputGetState's type: the user index, an XINPUT_STATE to fill; 0 or an error code.
  using GetState = unsigned long(__stdcall*)(unsigned long index, void* state);

  // Loads XInput; without it there are no controllers. Once, without the screen lock.
  void load();
  // The same with a given XInputGetState (the tests').
  void use(GetState get_state) { get_state_ = get_state; }
  // [holder] At each pass: reports what the controllers connected hold, what was
  // unplugged, and once a second whether one was plugged in.
  void poll(core::Clock::time_point now);

  static constexpr int USERS = 4;  // XInput's user indexes
  static constexpr auto LOOK_EVERY = std::chrono::seconds(1);

 private:
  GetState get_state_ = nullptr;
  bool connected_[USERS] = {};
  unsigned long packet_[USERS] = {};  // the state's number when it was last reported
  core::Clock::time_point next_look_{};
};
