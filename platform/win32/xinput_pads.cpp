// XInput's controllers, as the core's reports (input.h). A controller is known to the
// core by its user index.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <xinput.h>

#include "input.h"
#include "xinput_pads.h"

using core::PadButton;
using core::pad_bit;

std::uint32_t pad_buttons_from_xinput(std::uint16_t buttons, std::uint8_t left_trigger,
                                      std::uint8_t right_trigger) {
  struct Bit {
    std::uint16_t xinput;
    PadButton button;
  };
  static constexpr Bit bits[] = {
      {XINPUT_GAMEPAD_A, PadButton::South},
      {XINPUT_GAMEPAD_B, PadButton::East},
      {XINPUT_GAMEPAD_X, PadButton::West},
      {XINPUT_GAMEPAD_Y, PadButton::North},
      {XINPUT_GAMEPAD_LEFT_SHOULDER, PadButton::LeftShoulder},
      {XINPUT_GAMEPAD_RIGHT_SHOULDER, PadButton::RightShoulder},
      {XINPUT_GAMEPAD_BACK, PadButton::Back},
      {XINPUT_GAMEPAD_START, PadButton::Start},
      {XINPUT_GAMEPAD_LEFT_THUMB, PadButton::LeftStick},
      {XINPUT_GAMEPAD_RIGHT_THUMB, PadButton::RightStick},
      {XINPUT_GAMEPAD_DPAD_UP, PadButton::DpadUp},
      {XINPUT_GAMEPAD_DPAD_DOWN, PadButton::DpadDown},
      {XINPUT_GAMEPAD_DPAD_LEFT, PadButton::DpadLeft},
      {XINPUT_GAMEPAD_DPAD_RIGHT, PadButton::DpadRight},
  };
  std::uint32_t mask = 0;
  for (const Bit& b : bits)
    if (buttons & b.xinput) mask |= pad_bit(b.button);
  if (core::trigger_held(left_trigger / 255.0)) mask |= pad_bit(PadButton::LeftTrigger);
  if (core::trigger_held(right_trigger / 255.0)) mask |= pad_bit(PadButton::RightTrigger);
  return mask;
}

void XInputPads::load() {
  // The program's folder and the system's alone: a DLL of that name in the working
  // folder (where score.dat is) or on PATH is never loaded.
  constexpr DWORD where = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
  for (const wchar_t* name : {L"xinput1_4.dll", L"xinput9_1_0.dll"}) {
    HMODULE dll = LoadLibraryExW(name, nullptr, where);
    if (!dll) continue;
    if (FARPROC f = GetProcAddress(dll, "XInputGetState")) {
      get_state_ = reinterpret_cast<GetState>(reinterpret_cast<void*>(f));
      return;  // it stays loaded for the process
    }
    FreeLibrary(dll);
  }
}

void XInputPads::poll(core::Clock::time_point now) {
  if (!get_state_) return;
  const bool look = now >= next_look_;
  if (look) next_look_ = now + LOOK_EVERY;
  for (int i = 0; i < USERS; ++i) {
    if (!connected_[i] && !look) continue;
    XINPUT_STATE s{};
    if (get_state_(static_cast<unsigned long>(i), &s) != ERROR_SUCCESS) {
      if (connected_[i]) core::report_pad_gone(i);
      connected_[i] = false;
      continue;
    }
    // The packet number changes with every change of state.
    if (connected_[i] && s.dwPacketNumber == packet_[i]) continue;
    connected_[i] = true;
    packet_[i] = s.dwPacketNumber;
    const XINPUT_GAMEPAD& g = s.Gamepad;
    core::report_pad_state(i, pad_buttons_from_xinput(g.wButtons, g.bLeftTrigger, g.bRightTrigger));
  }
}
