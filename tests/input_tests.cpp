// The input rules every backend shares (core/input.h), as tables of what a system
// reports and what the key table and the key buffer make of it: twin keys, activation
// lost with keys held, text with Ctrl, the two Alt keys, AltGr and the system key,
// auto-repeats, and holding Space with a pointer or game controllers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core.h"
#include "headless.h"
#include "input.h"

namespace {

namespace k = core::keys;
using core::Key;
using core::PadButton;

// One thing a system reports.
struct Report {
  // The kind decides which of the fields below report() reads: Down and Up take key, Text takes
  // text, Pad and PadUp take pad and button, PadState takes pad and state, PadGone takes pad
  // alone. The remaining kinds use none of them.
  enum Kind { Down, Up, Text, Active, Inactive, Pointer, PointerUp, Pad, PadUp, PadState, PadGone }
      kind;
  Key key{};
  std::string text{};
  int pad = 0;
  PadButton button = PadButton::South;
  // Every button down at that moment, as pad_bit masks joined with OR. It is a whole state and not
  // a change, so 0 means all are up.
  std::uint32_t state = 0;
};
// These helpers fill Report by position, with {} for each field skipped, so reordering its fields
// means changing them too.
Report down(Key key) { return {Report::Down, key}; }
Report up(Key key) { return {Report::Up, key}; }
Report text(std::string t) { return {Report::Text, {}, std::move(t)}; }
Report active() { return {Report::Active}; }
Report inactive() { return {Report::Inactive}; }
Report pointer() { return {Report::Pointer}; }
Report pointer_up() { return {Report::PointerUp}; }
Report pad(int id, PadButton b) { return {Report::Pad, {}, {}, id, b}; }
Report pad_up(int id, PadButton b) { return {Report::PadUp, {}, {}, id, b}; }
Report pad_state(int id, std::uint32_t buttons) { return {Report::PadState, {}, {}, id, {}, buttons}; }
Report pad_gone(int id) { return {Report::PadGone, {}, {}, id}; }

// Passes one report to the core. It takes no lock itself; run() holds screen_lock() around the
// calls.
void report(const Report& r) {
  switch (r.kind) {
    case Report::Down: core::report_key(r.key, true); break;
    case Report::Up: core::report_key(r.key, false); break;
    case Report::Text: core::report_text(r.text); break;
    case Report::Active: core::report_activation(true); break;
    case Report::Inactive: core::report_activation(false); break;
    case Report::Pointer: core::report_pointer(true); break;
    case Report::PointerUp: core::report_pointer(false); break;
    case Report::Pad: core::report_pad_button(r.pad, r.button, true); break;
    case Report::PadUp: core::report_pad_button(r.pad, r.button, false); break;
    case Report::PadState: core::report_pad_state(r.pad, r.state); break;
    case Report::PadGone: core::report_pad_gone(r.pad); break;
  }
}

struct Case {
  const char* name;
  std::vector<Report> reports;
  // In ascending order, because run() collects them by counting up and compares whole vectors.
  // Right Ctrl with C is therefore {0x1D, 0x2E}, whichever went down first.
  std::vector<int> held;             // the codes the key table reads as held after a pass
  // One string per entry: a plain character is one byte, while Up is the two bytes 0xff 0x48 in a
  // single entry.
  std::vector<std::string> entries;  // what the key buffer holds, oldest first
};

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    headless::open_default_screen();
    // Without this a refresh at another moment could use up the pass that reads every key
    // released, and the pass counts below would no longer hold.
    headless::set_auto_refresh(false);  // the table changes at the passes the test runs
  }
  void TearDown() override { headless::reset(); }

  static void run(const Case& c) {
    SCOPED_TRACE(c.name);
    {
      // One hold of the lock covers all of a case's reports, and the block ends it before the
      // passes run.
      std::lock_guard lk(screen_lock());
      for (const Report& r : c.reports) report(r);
    }
    // Two passes: the first after a change of activation reads every key released.
    headless::refresh_pass();
    // With one pass alone, a case that ends in a fresh press after regaining activation would
    // still read nothing held instead of {57}.
    headless::refresh_pass();
    std::vector<int> held;
    // Codes from 128 up are not looked at, so a case can't expect one.
    for (int code = 0; code < 128; ++code)
      if (key_down(code)) held.push_back(code);
    // EXPECT and not ASSERT: after a mismatch the buffer must still be drained and the input
    // reset, or the leftovers would fail the cases that follow.
    EXPECT_EQ(held, c.held);
    std::vector<std::string> entries;
    // An empty string means the buffer has run out. Reading to that point also leaves no entries
    // for the next case.
    for (std::string e = read_key(); !e.empty(); e = read_key()) entries.push_back(e);
    EXPECT_EQ(entries, c.entries);
    // The next case starts from nothing held, the window active.
    std::lock_guard lk(screen_lock());
    // SetUp runs once per test and not once per case, so the cases in a table depend on this call
    // to be independent of each other.
    core::reset_input();
  }
};

const std::uint32_t SOUTH = core::pad_bit(PadButton::South);
const std::uint32_t BACK = core::pad_bit(PadButton::Back);

// Two keys may share a code, which reads as held until both are up: the Ctrl keys are both 0x1D,
// so letting go of the left one leaves it held. Space adds no entry on its own press, since its
// blank arrives as text, whereas Esc, Enter and Up add theirs at once.
TEST_F(InputTest, KeysAreHeldByCodeAndPrefixAndTheirPressesAppendTheirEntries) {
  const Case cases[] = {
      {"Space: held, its blank comes as text", {down(k::SPACE), text(" ")}, {57}, {" "}},
      {"Space let go", {down(k::SPACE), text(" "), up(k::SPACE)}, {}, {" "}},
      {"auto-repeat: each repeat appends again",
       {down(k::SPACE), text(" "), down(k::SPACE), text(" "), down(k::SPACE), text(" ")},
       {57},
       {" ", " ", " "}},
      {"Esc and Up", {down(k::ESC), down(k::UP)}, {1, 0x48}, {"\x1b", "\xff\x48"}},
      {"left and right Ctrl: one let go, the other holds",
       {down(k::LEFT_CTRL), down(k::RIGHT_CTRL), up(k::LEFT_CTRL)},
       {0x1D},
       {}},
      {"Enter and keypad Enter", {down(k::ENTER), down(k::KEYPAD_ENTER), up(k::KEYPAD_ENTER)}, {0x1C},
       {"\r", "\r"}},
      {"Up and keypad 8", {down(Key{0x48}), down(k::UP), up(k::UP)}, {0x48}, {"\xff\x48"}},
      {"a key with no code", {down(Key{}), text("x")}, {}, {"x"}},
  };
  for (const Case& c : cases) run(c);
}

// The table of held keys is filled whatever the modifiers are; they alter the entries alone. Ctrl
// turns a letter into its place in the alphabet, so C gives 0x03. Right Alt lets text through even
// with Ctrl down, but not with a system key down. In the AltGr+E case the UTF-8 text is a euro
// sign and an e acute: the single entry 0x82 is the e acute of code page 437, which has no euro
// sign.
TEST_F(InputTest, ModifiersHeldDecideWhatKeyPressesAndTextAppend) {
  const Case cases[] = {
      {"Ctrl+A: the control character, not the text",
       {down(k::LEFT_CTRL), down(Key{0x1E}), text("a")},
       {0x1D, 0x1E},
       {"\x01"}},
      {"right Ctrl+C", {down(k::RIGHT_CTRL), down(Key{0x2E}), text("c")}, {0x1D, 0x2E}, {"\x03"}},
      {"left Alt+A: nothing", {down(k::LEFT_ALT), down(Key{0x1E}), text("a")}, {0x1E, 0x38}, {}},
      {"left Alt+F4: nothing, no close", {down(k::LEFT_ALT), down(Key{0x3E})}, {0x38, 0x3E}, {}},
      {"AltGr (right Alt)+E: its text",
       {down(k::RIGHT_ALT), down(Key{0x12}), text("\xe2\x82\xac" "\xc3\xa9")},
       {0x12, 0x38},
       {"\x82"}},
      {"AltGr reported as Ctrl and right Alt",
       {down(k::LEFT_CTRL), down(k::RIGHT_ALT), down(Key{0x10}), text("@")},
       {0x10, 0x1D, 0x38},
       {"@"}},
      {"the system key: no text",
       {down(k::LEFT_GUI), down(Key{0x1E}), text("a")},
       {0x1E, 0x5B},
       {}},
      {"the right system key with AltGr: still none",
       {down(k::RIGHT_GUI), down(k::RIGHT_ALT), down(Key{0x1E}), text("a")},
       {0x1E, 0x38, 0x5C},
       {}},
      {"Ctrl let go: text again",
       {down(k::LEFT_CTRL), up(k::LEFT_CTRL), down(Key{0x1E}), text("a")},
       {0x1E},
       {"a"}},
      {"Shift changes nothing of the rules", {down(k::LEFT_SHIFT), down(Key{0x1E}), text("A")},
       {0x1E, 0x2A},
       {"A"}},
  };
  for (const Case& c : cases) run(c);
}

// Losing activation clears what is held but keeps entries already in the buffer. The Space cases
// here expect no blank because they report the key without its text.
TEST_F(InputTest, ActivationLetsGoOfEverythingHeldAndOnlyTheCloseCountsWhileInactive) {
  const Case cases[] = {
      {"lost with Space and Ctrl held: both let go", {down(k::SPACE), down(k::LEFT_CTRL), inactive()},
       {}, {}},
      {"gained again: still let go until pressed anew",
       {down(k::SPACE), inactive(), active()},
       {},
       {}},
      {"pressed anew after gaining", {down(k::SPACE), inactive(), active(), down(k::SPACE)}, {57},
       {}},
      {"a key reported while inactive is held, with no entry or text",
       {inactive(), down(Key{0x1E}), text("a")},
       {0x1E},
       {}},
      {"a Ctrl held from before activation does not make text a combination",
       {down(k::LEFT_CTRL), inactive(), active(), down(Key{0x1E}), text("a")},
       {0x1E},
       {"a"}},
  };
  for (const Case& c : cases) run(c);

  {
    std::lock_guard lk(screen_lock());
    // Inactive comes first, so that the close arrives in that state. The window then stays
    // inactive for the next block.
    core::report_activation(false);
    core::report_close();
  }
  EXPECT_EQ(read_key(), CLOSE_ENTRY) << "the close button counts while inactive";

  // The table reads every key released for the pass right after a change, even one
  // held on gaining the keyboard, and holds it from the next pass on.
  {
    std::lock_guard lk(screen_lock());
    // This counts as a change because the block above left the window inactive.
    core::report_activation(true);
    // Reports a key that was already down, not a press, which is why the last check finds the
    // buffer empty.
    core::report_key_held(k::SPACE);
  }
  headless::refresh_pass();
  EXPECT_FALSE(key_down(SCAN_SPACE)) << "the pass right after a change of activation";
  headless::refresh_pass();
  EXPECT_TRUE(key_down(SCAN_SPACE));
  EXPECT_EQ(read_key(), "") << "a key held on entry appends nothing";
}

// Unlike the Space key, a pointer or button press brings its own blank. The keyboard, the pointer
// and the controllers each add one, but the controllers count together: seven buttons on one, or
// South on two, give a single blank. The hold lasts until the last of the sources lets go.
TEST_F(InputTest, APointerOrAControllerHoldsSpaceAsTheKeyDoes) {
  // Joined with SOUTH in one polled state below, where two buttons going down together still give
  // one blank.
  const std::uint32_t trigger = core::pad_bit(PadButton::RightTrigger);
  const Case cases[] = {
      {"a pointer held: Space and a blank", {pointer()}, {57}, {" "}},
      {"the pointer let go", {pointer(), pointer_up()}, {}, {" "}},
      {"a face button", {pad(1, PadButton::South)}, {57}, {" "}},
      {"each face and shoulder button and trigger holds",
       {pad(1, PadButton::East), pad(1, PadButton::West), pad(1, PadButton::North),
        pad(1, PadButton::LeftShoulder), pad(1, PadButton::RightShoulder),
        pad(1, PadButton::LeftTrigger), pad(1, PadButton::RightTrigger)},
       {57},
       {" "}},
      {"the last button up ends the hold",
       {pad(1, PadButton::South), pad(1, PadButton::East), pad_up(1, PadButton::South)},
       {57},
       {" "}},
      {"all up", {pad(1, PadButton::South), pad_up(1, PadButton::South)}, {}, {" "}},
      {"Back is Esc", {pad(1, PadButton::Back)}, {1}, {"\x1b"}},
      {"Start, Guide, the sticks' buttons and the pad do nothing",
       {pad(1, PadButton::Start), pad(1, PadButton::Guide), pad(1, PadButton::LeftStick),
        pad(1, PadButton::RightStick), pad(1, PadButton::DpadUp), pad(1, PadButton::DpadLeft)},
       {},
       {}},
      {"two controllers: one let go, the other holds",
       {pad(1, PadButton::South), pad(2, PadButton::South), pad_up(1, PadButton::South)},
       {57},
       {" "}},
      {"unplugged mid-hold", {pad(1, PadButton::South), pad_gone(1)}, {}, {" "}},
      {"unplugged while another holds", {pad(1, PadButton::South), pad(2, PadButton::East), pad_gone(1)},
       {57}, {" "}},
      {"the keyboard and a controller never release each other",
       {down(k::SPACE), text(" "), pad(1, PadButton::South), up(k::SPACE)},
       {57},
       {" ", " "}},
      {"... either way round",
       {pad(1, PadButton::South), down(k::SPACE), text(" "), pad_up(1, PadButton::South)},
       {57},
       {" ", " "}},
      {"a pointer and a controller", {pointer(), pad(1, PadButton::South), pointer_up()}, {57},
       {" ", " "}},
      {"a polled controller's state", {pad_state(3, SOUTH | trigger)}, {57}, {" "}},
      {"polled: the state the same again is no new press",
       {pad_state(3, SOUTH), pad_state(3, SOUTH), pad_state(3, 0)},
       {},
       {" "}},
      {"polled: Back", {pad_state(3, BACK)}, {1}, {"\x1b"}},
      {"activation lost lets go of pointer and controllers",
       {pointer(), pad(1, PadButton::South), pad(1, PadButton::Back), inactive()},
       {},
       {" ", " ", "\x1b"}},
      {"a button held across the change counts again only once pressed anew",
       {pad_state(1, SOUTH), inactive(), active(), pad_state(1, SOUTH)},
       {},
       {" "}},
      {"... and when pressed anew",
       {pad_state(1, SOUTH), inactive(), active(), pad_state(1, 0), pad_state(1, SOUTH)},
       {57},
       {" ", " "}},
      {"presses while inactive count for nothing",
       {inactive(), pad(1, PadButton::South), pointer()},
       {},
       {}},
  };
  // Polled states work by comparison with the state before: SOUTH, SOUTH, 0 is one press and one
  // release. After activation is lost and regained, SOUTH again is not a press; a state of 0 has
  // to come between.
  for (const Case& c : cases) run(c);
  // The threshold is strict, so a trigger resting at exactly 0.5 is not held.
  EXPECT_FALSE(core::trigger_held(0.5)) << "half-way is not past half-way";
  EXPECT_TRUE(core::trigger_held(0.51));
}

}  // namespace
