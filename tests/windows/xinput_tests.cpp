// XInput's controllers (win32/xinput_pads.h) over a scripted XInputGetState: the
// buttons and triggers that hold Space and Esc, and when the controllers are asked:
// the connected ones at every poll, the others once a second.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <xinput.h>

#include <gtest/gtest.h>

#include "core.h"
#include "headless.h"
#include "input.h"
#include "xinput_pads.h"

namespace {

using core::PadButton;
using core::pad_bit;

struct Scripted {
  bool connected = false;
  XINPUT_STATE state{};
  int asked = 0;
};
Scripted users[XInputPads::USERS];

unsigned long __stdcall scripted_get_state(unsigned long index, void* out) {
  if (index >= XInputPads::USERS) return ERROR_BAD_ARGUMENTS;
  Scripted& u = users[index];
  ++u.asked;
  if (!u.connected) return ERROR_DEVICE_NOT_CONNECTED;
  *static_cast<XINPUT_STATE*>(out) = u.state;
  return ERROR_SUCCESS;
}

void set(int index, WORD buttons, BYTE left = 0, BYTE right = 0) {
  XINPUT_STATE& s = users[index].state;
  ++s.dwPacketNumber;
  s.Gamepad.wButtons = buttons;
  s.Gamepad.bLeftTrigger = left;
  s.Gamepad.bRightTrigger = right;
}

TEST(XInputButtons, FaceShoulderButtonsAndTriggersPastHalfwayHoldSpaceBackIsEsc) {
  struct Row {
    const char* name;
    WORD buttons;
    BYTE left, right;
    std::uint32_t mask;
  };
  const Row rows[] = {
      {"nothing", 0, 0, 0, 0},
      {"A", XINPUT_GAMEPAD_A, 0, 0, pad_bit(PadButton::South)},
      {"B X Y", XINPUT_GAMEPAD_B | XINPUT_GAMEPAD_X | XINPUT_GAMEPAD_Y, 0, 0,
       pad_bit(PadButton::East) | pad_bit(PadButton::West) | pad_bit(PadButton::North)},
      {"the shoulders", XINPUT_GAMEPAD_LEFT_SHOULDER | XINPUT_GAMEPAD_RIGHT_SHOULDER, 0, 0,
       pad_bit(PadButton::LeftShoulder) | pad_bit(PadButton::RightShoulder)},
      {"Back", XINPUT_GAMEPAD_BACK, 0, 0, pad_bit(PadButton::Back)},
      {"Start and the sticks' buttons", XINPUT_GAMEPAD_START | XINPUT_GAMEPAD_LEFT_THUMB |
       XINPUT_GAMEPAD_RIGHT_THUMB, 0, 0,
       pad_bit(PadButton::Start) | pad_bit(PadButton::LeftStick) | pad_bit(PadButton::RightStick)},
      {"the pad", XINPUT_GAMEPAD_DPAD_UP | XINPUT_GAMEPAD_DPAD_RIGHT, 0, 0,
       pad_bit(PadButton::DpadUp) | pad_bit(PadButton::DpadRight)},
      {"triggers at half-way", 0, 127, 127, 0},
      {"the left trigger past it", 0, 128, 0, pad_bit(PadButton::LeftTrigger)},
      {"the right one fully", 0, 0, 255, pad_bit(PadButton::RightTrigger)},
  };
  for (const Row& r : rows)
    EXPECT_EQ(pad_buttons_from_xinput(r.buttons, r.left, r.right), r.mask) << r.name;
}

class XInputPolling : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    headless::open_default_screen();
    headless::set_auto_refresh(false);
    for (Scripted& u : users) u = Scripted{};
    pads.use(scripted_get_state);
  }
  void TearDown() override { headless::reset(); }

  // A poll at t seconds from the start, then a pass: whether Space and Esc are held.
  void poll(double t) {
    {
      std::lock_guard lk(screen_lock());
      pads.poll(start + std::chrono::duration_cast<core::Clock::duration>(std::chrono::duration<double>(t)));
    }
    headless::refresh_pass();
  }
  static int asked() {
    int n = 0;
    for (const Scripted& u : users) n += u.asked;
    return n;
  }

  XInputPads pads;
  const core::Clock::time_point start = core::Clock::now();
};

TEST_F(XInputPolling, TheMissingAreLookedForOnceASecondTheConnectedAtEveryPoll) {
  poll(0);
  EXPECT_EQ(asked(), 4) << "the first poll looks at every user index";
  poll(0.01);
  poll(0.5);
  EXPECT_EQ(asked(), 4) << "nothing is connected: nothing is asked until a second has passed";

  users[2].connected = true;
  set(2, XINPUT_GAMEPAD_A);
  poll(0.99);
  EXPECT_FALSE(key_down(57)) << "plugged in, not yet looked for";
  poll(1.0);
  EXPECT_TRUE(key_down(57)) << "found at the look a second after the last";
  EXPECT_EQ(read_key(), " ");
  EXPECT_EQ(asked(), 8);

  poll(1.01);
  poll(1.02);
  EXPECT_EQ(users[2].asked, 4) << "a connected controller is asked at every poll";
  EXPECT_EQ(asked(), 10) << "the others only once a second";

  set(2, 0, 0, 200);  // A up, the right trigger pulled: still held, no second blank
  poll(1.03);
  EXPECT_TRUE(key_down(57));
  set(2, XINPUT_GAMEPAD_BACK);
  poll(1.04);
  EXPECT_FALSE(key_down(57));
  EXPECT_TRUE(key_down(1)) << "Back is Esc";
  EXPECT_EQ(read_key(), "\x1b");

  users[2].connected = false;  // unplugged with Back held
  poll(1.05);
  EXPECT_FALSE(key_down(1));
  poll(1.06);
  EXPECT_EQ(users[2].asked, 7) << "unplugged: asked no more until the next look";
  EXPECT_EQ(read_key(), "");
}

}  // namespace
