// The Wayland backend's parts without a compositor: Linux key codes to set-1 (checked
// against the USB HID table the other backends use), the keyboard with a real XKB
// keymap (the layout's text, the client's own auto-repeat, keys held on entry), the scale
// and the window's size.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core.h"
#include "input.h"
#include "headless.h"
#include "keymap.h"
#include "wayland_keys.h"
#include "wayland_scale.h"

namespace {

using namespace std::chrono_literals;
using wayland_keys::Clock;

TEST(LinuxKeymapTest, EveryKeyAgreesWithTheHidTableAndTheExtendedKeysDiffer) {
  struct Pair {
    const char* name;
    int evdev, hid;
  };
  std::vector<Pair> pairs = {
      {"Esc", 1, 41},          {"-", 12, 45},           {"=", 13, 46},
      {"Backspace", 14, 42},   {"Tab", 15, 43},         {"[", 26, 47},
      {"]", 27, 48},           {"Return", 28, 40},      {"Left Ctrl", 29, 224},
      {";", 39, 51},           {"'", 40, 52},           {"`", 41, 53},
      {"Left Shift", 42, 225}, {"\\", 43, 49},          {",", 51, 54},
      {".", 52, 55},           {"/", 53, 56},           {"Right Shift", 54, 229},
      {"KP *", 55, 85},        {"Left Alt", 56, 226},   {"Space", 57, 44},
      {"Caps Lock", 58, 57},   {"Num Lock", 69, 83},    {"Scroll Lock", 70, 71},
      {"KP 7", 71, 95},        {"KP 8", 72, 96},        {"KP 9", 73, 97},
      {"KP -", 74, 86},        {"KP 4", 75, 92},        {"KP 5", 76, 93},
      {"KP 6", 77, 94},        {"KP +", 78, 87},        {"KP 1", 79, 89},
      {"KP 2", 80, 90},        {"KP 3", 81, 91},        {"KP 0", 82, 98},
      {"KP .", 83, 99},        {"<>", 86, 100},         {"F11", 87, 68},
      {"F12", 88, 69},         {"Ro", 89, 135},         {"Henkan", 92, 138},
      {"Katakana", 93, 136},   {"Muhenkan", 94, 139},   {"KP Enter", 96, 88},
      {"Right Ctrl", 97, 228}, {"KP /", 98, 84},        {"Print", 99, 70},
      {"Right Alt", 100, 230}, {"Home", 102, 74},       {"Up", 103, 82},
      {"Page Up", 104, 75},    {"Left", 105, 80},       {"Right", 106, 79},
      {"End", 107, 77},        {"Down", 108, 81},       {"Page Down", 109, 78},
      {"Insert", 110, 73},     {"Delete", 111, 76},     {"Power", 116, 102},
      {"KP =", 117, 103},      {"Pause", 119, 72},      {"Yen", 124, 137},
      {"Left Gui", 125, 227},  {"Right Gui", 126, 231}, {"Menu", 127, 101},
  };
  for (int i = 0; i < 10; ++i) pairs.push_back({"digit", 2 + i, 30 + i});  // 1..9, 0
  for (int i = 0; i < 10; ++i) pairs.push_back({"F1..F10", 59 + i, 58 + i});
  for (int i = 0; i < 12; ++i) pairs.push_back({"F13..F24", 183 + i, 104 + i});
  const std::string rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  const int starts[] = {16, 30, 44};
  for (int r = 0; r < 3; ++r)
    for (std::size_t i = 0; i < rows[r].size(); ++i)
      pairs.push_back({"letter", starts[r] + static_cast<int>(i), 4 + (rows[r][i] - 'a')});
  for (const Pair& p : pairs) {
    const core::Key key = core::key_from_linux(p.evdev);
    EXPECT_EQ(key, core::key_from_hid(p.hid)) << p.name << " (evdev " << p.evdev << ")";
    // And back, where two Linux codes share no key (Pause and Num Lock share 0x45).
    if (p.evdev != 119) {
      EXPECT_EQ(core::linux_from_key(key), p.evdev) << p.name;
    }
  }
  // What the compositor sends for the keys the game looks at, and where the Linux code
  // is not the set-1 code.
  EXPECT_EQ(core::key_from_linux(57), core::keys::SPACE);
  EXPECT_EQ(core::key_from_linux(1), core::keys::ESC);
  EXPECT_EQ(core::key_from_linux(103), core::keys::UP);
  for (int none : {0, -1, 84, 195, 100000}) EXPECT_EQ(core::key_from_linux(none).code, 0) << none;
  EXPECT_EQ(core::linux_from_key(core::Key{}), 0);
}

TEST(RepeatTimerTest, RepeatsAfterTheDelayAtTheRateWithoutBursts) {
  wayland_keys::RepeatTimer t;
  t.configure(40, 400);  // weston's default: 40 a second after 400 ms
  const Clock::time_point t0{};
  t.start(57, t0);
  EXPECT_EQ(t.due(t0 + 399ms), 0);
  EXPECT_EQ(t.due(t0 + 400ms), 1);
  EXPECT_EQ(t.due(t0 + 424ms), 0);
  EXPECT_EQ(t.due(t0 + 425ms), 1);
  EXPECT_EQ(t.due(t0 + 460ms), 1) << "a pass 10 ms late still gives the one that was due";
  EXPECT_EQ(t.due(t0 + 2000ms), 2) << "a stalled pass gives at most two, not a burst";
  EXPECT_EQ(t.due(t0 + 2010ms), 0) << "and goes on from then";
  EXPECT_EQ(t.due(t0 + 2025ms), 1);
  t.stop(30);
  EXPECT_EQ(t.due(t0 + 2050ms), 1) << "another key's release leaves the repeat alone";
  t.stop(57);
  EXPECT_EQ(t.due(t0 + 5000ms), 0);
  t.configure(0, 400);  // no repeat at all
  t.start(57, t0);
  EXPECT_EQ(t.due(t0 + 5000ms), 0);
}

// The keyboard with the "us" layout's keymap, as a compositor would send it.
class WaylandKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    headless::open_default_screen();
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    ASSERT_NE(ctx, nullptr);
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap* km = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(km, nullptr) << "no XKB data (Debian: xkb-data)";
    char* text = xkb_keymap_get_as_string(km, XKB_KEYMAP_FORMAT_TEXT_V1);
    keymap_ = text;
    std::free(text);
    // The modifier masks the compositor sends with the modifiers event.
    shift_ = 1u << xkb_keymap_mod_get_index(km, XKB_MOD_NAME_SHIFT);
    ctrl_ = 1u << xkb_keymap_mod_get_index(km, XKB_MOD_NAME_CTRL);
    alt_ = 1u << xkb_keymap_mod_get_index(km, XKB_MOD_NAME_ALT);
    xkb_keymap_unref(km);
    xkb_context_unref(ctx);
    ASSERT_TRUE(kb_.set_keymap(keymap_.c_str(), keymap_.size() + 1));
    kb_.set_repeat(40, 400);
    std::lock_guard lk(screen_lock());
    kb_.enter({}, t0_);
  }
  void TearDown() override { headless::reset(); }

  void key(std::uint32_t code, bool down, Clock::duration at, std::uint32_t mods = 0) {
    std::lock_guard lk(screen_lock());
    kb_.set_modifiers(mods, 0, 0, 0);
    kb_.key(code, down, t0_ + at);
  }
  void repeat(Clock::duration at) {
    std::lock_guard lk(screen_lock());
    kb_.repeat(t0_ + at);
  }
  static std::vector<std::string> entries() {
    std::vector<std::string> out;
    for (std::string e = read_key(); !e.empty(); e = read_key()) out.push_back(e);
    return out;
  }
  static bool down(int set1) {
    std::lock_guard lk(screen_lock());
    return core::held_keys().held(set1, false);
  }

  const Clock::time_point t0_{};
  std::string keymap_;
  std::uint32_t shift_ = 0, ctrl_ = 0, alt_ = 0;
  wayland_keys::Keyboard kb_;
};

TEST_F(WaylandKeyboardTest, PressesGiveTheLayoutsTextAndTheCoresEntries) {
  // A modifier comes as its key's press and the modifiers event after it.
  const auto chord = [&](std::uint32_t modifier, std::uint32_t mask, std::uint32_t code,
                         Clock::duration at) {
    key(modifier, true, at);
    key(code, true, at + 1ms, mask);
    key(code, false, at + 2ms, mask);
    key(modifier, false, at + 3ms, 0);
  };
  key(57, true, 0ms);  // Space
  key(57, false, 10ms);
  chord(42, shift_, 30, 20ms);  // Shift+A
  key(1, true, 40ms);           // Esc
  key(1, false, 50ms);
  key(103, true, 60ms);  // Up
  key(103, false, 70ms);
  chord(29, ctrl_, 30, 80ms);   // Ctrl+A: the control character, no text
  chord(56, alt_, 30, 100ms);   // left Alt+A: nothing
  chord(100, alt_, 30, 120ms);  // right Alt (AltGr on many layouts): its text
  EXPECT_EQ(entries(), (std::vector<std::string>{" ", "A", "\x1b", "\xff\x48", "\x01", "a"}));
}

TEST_F(WaylandKeyboardTest, AHeldSpaceRepeatsItsBlankUntilReleasedOrTheWindowIsLeft) {
  key(57, true, 0ms);
  EXPECT_TRUE(down(57));
  std::size_t blanks = 0;
  for (auto at = 10ms; at <= 1000ms; at += 10ms) {  // the refresh passes; the game reads
    repeat(at);
    for (const std::string& e : entries()) blanks += e == " ";
  }
  // The press, then repeats at 400, 425, ..., 1000 ms.
  EXPECT_EQ(blanks, 1u + 25u);
  key(57, false, 1005ms);
  for (auto at = 1010ms; at <= 2000ms; at += 10ms) repeat(at);
  EXPECT_TRUE(entries().empty()) << "repeats after the release";
  EXPECT_FALSE(down(57));

  key(57, true, 3000ms);
  {
    std::lock_guard lk(screen_lock());
    kb_.leave();
  }
  for (auto at = 3010ms; at <= 4000ms; at += 10ms) repeat(at);
  EXPECT_EQ(entries().size(), 1u) << "repeats while the window is not active";

  // Back with Space still held: it reads held, its press appends nothing, and it goes
  // on repeating after the delay.
  const std::uint32_t held[] = {57};
  {
    std::lock_guard lk(screen_lock());
    kb_.enter(held, t0_ + 5000ms);
  }
  EXPECT_TRUE(down(57));
  repeat(5399ms);
  EXPECT_TRUE(entries().empty());
  repeat(5400ms);
  EXPECT_EQ(entries(), (std::vector<std::string>{" "}));
}

TEST_F(WaylandKeyboardTest, KeysThatDoNotRepeatStopTheRepeat) {
  key(57, true, 0ms);
  key(42, true, 100ms);  // Shift does not repeat, and a new press takes the repeat over
  for (auto at = 110ms; at <= 1000ms; at += 10ms) repeat(at);
  EXPECT_EQ(entries(), (std::vector<std::string>{" "}));
  EXPECT_TRUE(down(57));
  EXPECT_TRUE(down(42));
}

TEST(WaylandScaleTest, WholeBlocksFromTheOutputsOrTheRoundedFraction) {
  using wayland_scale::Output;
  const struct {
    const char* name;
    std::vector<Output> outputs;
    int k;
  } by_outputs[] = {
      {"no output yet", {}, 1},
      {"one output at 2, not yet entered", {{2, false}}, 2},
      {"before entering any: the largest", {{1, false}, {3, false}}, 3},
      {"on the 1 x output of two", {{1, true}, {2, false}}, 1},
      {"across both: the larger", {{1, true}, {2, true}}, 2},
      {"garbage", {{1000, true}}, wayland_scale::MAX_SCALE},
      {"zero", {{0, true}}, 1},
  };
  for (const auto& c : by_outputs) EXPECT_EQ(wayland_scale::from_outputs(c.outputs), c.k) << c.name;

  // 120ths: 1.25 -> 1, 1.5 -> 2 (halves up), 1.75 -> 2, 2.5 -> 3.
  const std::pair<std::uint32_t, int> fractions[] = {{120, 1}, {150, 1}, {179, 1}, {180, 2},
                                                     {210, 2}, {240, 2}, {300, 3}, {0, 1}};
  for (auto [f, k] : fractions) EXPECT_EQ(wayland_scale::from_fraction(f), k) << f;

  // The logical size maps 640k x 480k buffer pixels back onto the output.
  const struct {
    int size, k;
    std::uint32_t preferred_120;
    bool fractional;
    int logical;
  } sizes[] = {
      {640, 2, 240, false, 640},  // integer scales: 640 x 480
      {640, 1, 150, true, 512},   // 1.25: 512 * 1.25 = 640
      {480, 1, 150, true, 384},
      {640, 2, 180, true, 853},  // 1.5: 853.3, rounded
      {480, 2, 180, true, 640},  // 640 * 1.5 = 960
      {640, 2, 240, true, 640},
  };
  for (const auto& c : sizes)
    EXPECT_EQ(wayland_scale::logical_size(c.size, c.k, c.preferred_120, c.fractional), c.logical)
        << c.size << " at " << c.preferred_120 << "/120";
}

}  // namespace
