// The Wayland backend's game controllers (platform/linux/evdev_pads.h) through the
// calls the backend makes: a folder of devices that are pipes, written the byte streams
// of struct input_event that the kernel's drivers send, a stand-in for the kernel's
// requests (capabilities and state by device name), devices appearing, going away and
// failing, the folder itself appearing later. Where /dev/uinput is, the same against a
// virtual device of the kernel's own.
#include <fcntl.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "evdev_pads.h"

namespace {

namespace fs = std::filesystem;
using core::PadButton;
using core::pad_bit;
using evdev_pads::Capabilities;
using evdev_pads::DeviceState;
using evdev_pads::Range;

// The expected reports are put together from these masks with |, so SOUTH | EAST stands for both
// buttons held at once.
const std::uint32_t SOUTH = pad_bit(PadButton::South);
const std::uint32_t EAST = pad_bit(PadButton::East);
const std::uint32_t LT = pad_bit(PadButton::LeftTrigger);
const std::uint32_t RT = pad_bit(PadButton::RightTrigger);
const std::uint32_t BACK = pad_bit(PadButton::Back);

// ---- The table of buttons and what a device is ------------------------------------------

TEST(EvdevButtons, KernelNamesAreTheCoresButtons) {
  // The table is written out by hand from the kernel's header names, so a wrong row in button_of()
  // shows up here with its code printed.
  const std::pair<int, PadButton> rows[] = {
      {BTN_SOUTH, PadButton::South},        {BTN_EAST, PadButton::East},
      {BTN_NORTH, PadButton::North},        {BTN_WEST, PadButton::West},
      {BTN_TL, PadButton::LeftShoulder},    {BTN_TR, PadButton::RightShoulder},
      {BTN_TL2, PadButton::LeftTrigger},    {BTN_TR2, PadButton::RightTrigger},
      {BTN_SELECT, PadButton::Back},        {BTN_START, PadButton::Start},
      {BTN_MODE, PadButton::Guide},         {BTN_THUMBL, PadButton::LeftStick},
      {BTN_THUMBR, PadButton::RightStick},  {BTN_DPAD_UP, PadButton::DpadUp},
      {BTN_DPAD_DOWN, PadButton::DpadDown}, {BTN_DPAD_LEFT, PadButton::DpadLeft},
      {BTN_DPAD_RIGHT, PadButton::DpadRight},
  };
  for (const auto& [code, button] : rows) EXPECT_EQ(evdev_pads::button_of(code), button) << code;
  // Codes that must give no button. BTN_C and BTN_Z lie in the middle of the gamepad range, among
  // codes that do map, so a mapping by range alone would fail here.
  for (int code : {BTN_C, BTN_Z, BTN_TRIGGER, BTN_THUMB, BTN_TRIGGER_HAPPY1, KEY_SPACE, KEY_ESC, BTN_LEFT})
    EXPECT_EQ(evdev_pads::button_of(code), std::nullopt) << code;
}

// Bitmaps with one bit for each key or axis code, the form in which the kernel tells what a device
// has. The + 7 rounds up to whole bytes: KEY_CNT is 768, so keys has 96 bytes, and ABS_CNT is 64,
// so abs has 8.
struct Bits {
  std::uint8_t keys[(KEY_CNT + 7) / 8] = {};
  std::uint8_t abs[(ABS_CNT + 7) / 8] = {};
  // Byte code / 8, bit code % 8, counted from the low end: BTN_SOUTH is 0x130 = 304, so byte 38,
  // bit 0. Returns itself so that calls can be chained.
  Bits& key(int code) {
    keys[code / 8] |= static_cast<std::uint8_t>(1 << (code % 8));
    return *this;
  }
  Bits& axis(int code) {
    abs[code / 8] |= static_cast<std::uint8_t>(1 << (code % 8));
    return *this;
  }
};

TEST(EvdevCapabilities, AControllerHasGamepadButtonsItsTriggersAreZAndRzBesideARightStick) {
  const Range trigger{0, 255}, stick{-32768, 32767};
  // xpad (Xbox controllers): analog triggers on Z and RZ, the right stick on RX and RY.
  Bits xbox;
  xbox.key(BTN_SOUTH).key(BTN_EAST).key(BTN_TL).key(BTN_SELECT);
  xbox.axis(ABS_X).axis(ABS_Y).axis(ABS_RX).axis(ABS_RY).axis(ABS_Z).axis(ABS_RZ).axis(ABS_HAT0X);
  // The last two arguments are the ranges of Z and RZ, in that order; the flat case below relies
  // on it to lose only the left trigger.
  const Capabilities x = evdev_pads::capabilities_from(xbox.keys, xbox.abs, trigger, trigger);
  EXPECT_TRUE(x.controller);
  // An ASSERT, because the next line reads through the optional.
  ASSERT_TRUE(x.left_trigger && x.right_trigger);
  EXPECT_EQ(x.left_trigger->max, 255);

  // The HID driver's game pad: buttons in the gamepad range, and its right stick on Z
  // and RZ, which are then no triggers.
  Bits hid;
  hid.key(BTN_SOUTH).key(BTN_EAST).key(BTN_NORTH).key(BTN_WEST).key(BTN_TL2);
  hid.axis(ABS_X).axis(ABS_Y).axis(ABS_Z).axis(ABS_RZ);
  const Capabilities h = evdev_pads::capabilities_from(hid.keys, hid.abs, stick, stick);
  EXPECT_TRUE(h.controller);
  EXPECT_FALSE(h.left_trigger || h.right_trigger);

  // An axis with no range is none.
  const Capabilities flat = evdev_pads::capabilities_from(xbox.keys, xbox.abs, Range{0, 0}, trigger);
  EXPECT_FALSE(flat.left_trigger);
  EXPECT_TRUE(flat.right_trigger);

  // A joystick's buttons, a keyboard, a mouse: no controller.
  for (int code : {BTN_TRIGGER, KEY_SPACE, BTN_LEFT}) {
    // Fresh for each code, since key() only ever sets bits. The axes are those of a controller
    // with an analog trigger, so the key alone must decide the answer.
    Bits other;
    other.key(code).axis(ABS_X).axis(ABS_RX).axis(ABS_RY).axis(ABS_Z);
    EXPECT_FALSE(evdev_pads::capabilities_from(other.keys, other.abs, trigger, trigger).controller) << code;
  }
}

// ---- A folder of devices that are pipes ---------------------------------------------------

// The kernel's requests, answered from tables by device name.
class ScriptedCalls final : public evdev_pads::DeviceCalls {
 public:
  // Keyed by the file name of the device's node, as name() finds it from the descriptor.
  std::map<std::string, Capabilities> capabilities_of;
  std::map<std::string, DeviceState> state_of;
  std::map<std::string, bool> fails;  // the state cannot be read

  // A name missing from the table answers nullopt, which is how plug() with no capabilities plays
  // a device the kernel cannot describe.
  std::optional<Capabilities> capabilities(int fd) override {
    const auto it = capabilities_of.find(name(fd));
    if (it == capabilities_of.end()) return std::nullopt;
    return it->second;
  }
  std::optional<DeviceState> state(int fd, const Capabilities&) override {
    // Both lookups by [] add a default for an unknown name, so a device with no script can be read
    // and has nothing held.
    const std::string n = name(fd);
    if (fails[n]) return std::nullopt;
    DeviceState s = state_of[n];
    // Brought to the full bitmap size, so that a scripted state that left keys empty still has a
    // byte for every key code.
    s.keys.resize((KEY_CNT + 7) / 8);
    return s;
  }

 private:
  // The reader hands over only a descriptor; its link under /proc/self/fd leads back to the path
  // of the open node, whose last part is the device's name.
  static std::string name(int fd) {
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).filename().string();
  }
};

// Reports of both kinds go into one log as text, so that a single comparison checks their content,
// number and order.
struct Recorded : evdev_pads::Reports {
  std::vector<std::string> log;
  void state(int pad, std::uint32_t buttons) override {
    log.push_back("pad " + std::to_string(pad) + ": " + std::to_string(buttons));
  }
  void gone(int pad) override { log.push_back("pad " + std::to_string(pad) + " gone"); }
};

// The same text as Recorded::state() and gone() write; a change to one must be made in the other,
// or no expected report matches.
std::string state(int pad, std::uint32_t buttons) {
  return "pad " + std::to_string(pad) + ": " + std::to_string(buttons);
}
std::string gone(int pad) { return "pad " + std::to_string(pad) + " gone"; }

input_event event(int type, int code, int value) {
  input_event e{};
  e.type = static_cast<std::uint16_t>(type);
  e.code = static_cast<std::uint16_t>(code);
  e.value = value;
  return e;
}
// Ends a frame: the changes sent before it are reported together, once it arrives.
const input_event SYN = event(EV_SYN, SYN_REPORT, 0);

// Without triggers both ranges stay empty, as on a device whose Z and RZ are its right stick.
Capabilities controller(bool triggers = true) {
  Capabilities c;
  c.controller = true;
  if (triggers) c.left_trigger = c.right_trigger = Range{0, 255};
  return c;
}

class EvdevReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test's name keep tests that run side by side out of each other's
    // folders.
    root = fs::temp_directory_path() /
           ("pelocades-evdev-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "side");
    // Only named here, not made: plug() makes it with the first device, and the test of a missing
    // folder needs it absent at the start.
    folder = root / "input";
  }
  void TearDown() override {
    for (auto& [name, fd] : writers) ::close(fd);
    fs::remove_all(root);
  }

  // A device as the kernel makes it: the node appears whole (made aside, moved in),
  // with a writer that stands for the driver.
  void plug(const std::string& name, std::optional<Capabilities> caps = controller()) {
    if (caps) calls.capabilities_of[name] = *caps;
    const fs::path aside = root / "side" / name;
    ASSERT_EQ(mkfifo(aside.c_str(), 0600), 0);
    // Opened for reading and writing because on Linux a non-blocking open of a FIFO for writing
    // alone fails while nobody reads it, and the reader has yet to find this one.
    const int fd = ::open(aside.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    writers[name] = fd;
    fs::create_directories(folder);
    // A rename within one file system is a single step, so the reader cannot come upon a node that
    // has no writer or capabilities yet.
    fs::rename(aside, folder / name);
  }
  // The driver gone: the device's reads end.
  void unplug(const std::string& name) {
    ::close(writers[name]);
    // Forgotten as well as closed, so that TearDown() does not close the same number again when it
    // may belong to another file.
    writers.erase(name);
  }
  // All events go in one write, far below a pipe's capacity (the longest stream is 14 events), so
  // the whole stream is waiting before the reader looks.
  void send(const std::string& name, const std::vector<input_event>& events) {
    const auto bytes = static_cast<ssize_t>(events.size() * sizeof(input_event));
    ASSERT_EQ(::write(writers[name], events.data(), events.size() * sizeof(input_event)), bytes);
  }
  // Waits (a bounded while) for the reader's descriptor, and reads what it has.
  static std::vector<std::string> take(evdev_pads::Reader& r) {
    // One wait and one read: whatever the test expects must come out of a single Reader::read(),
    // however many frames are waiting.
    pollfd p{r.fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1) << "the reader's descriptor is not readable";
    Recorded got;
    r.read(got);
    return got.log;
  }
  // A poll with no waiting time: 0 means that nothing is ready now.
  static bool quiet(evdev_pads::Reader& r) {
    pollfd p{r.fd(), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }

  fs::path root, folder;
  // The tests change these tables after the reader is made, and count on its putting its questions
  // to this same object.
  ScriptedCalls calls;
  std::map<std::string, int> writers;
};

TEST_F(EvdevReader, StreamsAsTheDriversSendThemBecomeTheButtonsHeld) {
  // The device's name is the same for every stream; triggers chooses whether it has ranges for Z
  // and RZ, and reports is the full log expected from one take().
  struct Stream {
    const char* name;
    bool triggers;
    std::vector<input_event> events;
    std::vector<std::string> reports;
  };
  // In the half-way stream, Z at 60 and 127 reports nothing, 128 gives LT, and 255 changes
  // nothing. RZ at 200 adds RT, Z at 100 leaves RT alone, and RZ at 0 leaves none: seven frames,
  // four reports. In the twin stream, Z back at 0 reports nothing because BTN_TL2 is still down;
  // only its release ends LT.
  const Stream streams[] = {
      {"an Xbox controller's A pressed and let go",
       true,
       {event(EV_KEY, BTN_SOUTH, 1), SYN, event(EV_KEY, BTN_SOUTH, 0), SYN},
       {state(1, SOUTH), state(1, 0)}},
      {"a HID pad's press, with its scan code first",
       true,
       {event(EV_MSC, MSC_SCAN, 0x90001), event(EV_KEY, BTN_EAST, 1), SYN},
       {state(1, EAST)}},
      {"a frame of two changes is one report; a frame that changes nothing none",
       true,
       {event(EV_KEY, BTN_SOUTH, 1), event(EV_KEY, BTN_EAST, 1), SYN, event(EV_KEY, BTN_EAST, 1), SYN,
        event(EV_KEY, BTN_SOUTH, 0), event(EV_KEY, BTN_EAST, 0), SYN},
       {state(1, SOUTH | EAST), state(1, 0)}},
      {"the kernel's repeat of a held button keeps it held",
       true,
       {event(EV_KEY, BTN_SELECT, 1), SYN, event(EV_KEY, BTN_SELECT, 2), SYN},
       {state(1, BACK)}},
      {"a trigger through half-way and back (0 to 255)",
       true,
       {event(EV_ABS, ABS_Z, 60), SYN, event(EV_ABS, ABS_Z, 127), SYN, event(EV_ABS, ABS_Z, 128), SYN,
        event(EV_ABS, ABS_Z, 255), SYN, event(EV_ABS, ABS_RZ, 200), SYN, event(EV_ABS, ABS_Z, 100), SYN,
        event(EV_ABS, ABS_RZ, 0), SYN},
       {state(1, LT), state(1, LT | RT), state(1, RT), state(1, 0)}},
      {"a digital trigger and its analog twin hold until both are let go",
       true,
       {event(EV_KEY, BTN_TL2, 1), event(EV_ABS, ABS_Z, 255), SYN, event(EV_ABS, ABS_Z, 0), SYN,
        event(EV_KEY, BTN_TL2, 0), SYN},
       {state(1, LT), state(1, 0)}},
      {"Z and RZ on a device whose right stick they are do nothing",
       false,
       {event(EV_ABS, ABS_Z, 255), event(EV_ABS, ABS_RZ, 255), SYN},
       {}},
      {"the sticks, the hat and BTN_C are nothing; Start is reported, for the core to ignore",
       true,
       {event(EV_ABS, ABS_X, 32767), event(EV_ABS, ABS_HAT0Y, -1), event(EV_KEY, BTN_C, 1), SYN,
        event(EV_KEY, BTN_START, 1), SYN},
       {state(1, pad_bit(PadButton::Start))}},
      {"events lost: the rest of the frame is dropped, and the state read anew",
       true,
       {event(EV_KEY, BTN_SOUTH, 1), SYN, event(EV_KEY, BTN_EAST, 1), event(EV_SYN, SYN_DROPPED, 0),
        event(EV_KEY, BTN_SOUTH, 0), SYN},
       // The scripted state after the loss: B held and the left trigger pulled.
       {state(1, SOUTH), state(1, EAST | LT)}},
  };
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    fs::remove_all(folder);
    for (auto& [name, fd] : writers) ::close(fd);
    writers.clear();
    calls.state_of.clear();
    plug("event4", controller(s.triggers));
    // A new reader for each stream, so its controller is pad 1 every time.
    evdev_pads::Reader r(folder.string(), calls);
    ASSERT_TRUE(r.start());
    ASSERT_EQ(r.controllers(), 1);
    // What it reads as its state after a loss.
    DeviceState after_loss;
    // Scripted only after start(), so that the device begins with nothing held. The stream with
    // SYN_DROPPED then gets B from the key bit and the left trigger from z, 200 being past half of
    // 255; its BTN_SOUTH release is never used, yet A is gone from the new state.
    after_loss.keys.resize((KEY_CNT + 7) / 8);
    after_loss.keys[BTN_EAST / 8] |= static_cast<std::uint8_t>(1 << (BTN_EAST % 8));
    after_loss.z = 200;
    calls.state_of["event4"] = after_loss;
    send("event4", s.events);
    EXPECT_EQ(take(r), s.reports);
  }
}

TEST_F(EvdevReader, ControllersAreFoundAtStartAndAsTheyAppearAndReportedGoneAsTheyGo) {
  plug("event3");
  plug("event1", std::nullopt);                  // the kernel cannot tell what it is
  Capabilities keyboard;                          // not a controller
  plug("event2", keyboard);
  // Given a controller's capabilities, so only its name can keep it out of the count.
  plug("js0");                                    // the joystick interface's node: not read
  evdev_pads::Reader r(folder.string(), calls);
  ASSERT_TRUE(r.start());
  EXPECT_EQ(r.controllers(), 1);
  EXPECT_TRUE(quiet(r)) << "nothing happened: nothing to read";

  send("event3", {event(EV_KEY, BTN_SOUTH, 1), SYN});
  EXPECT_EQ(take(r), std::vector<std::string>{state(1, SOUTH)});

  // Plugged in while the game runs, with a button already held: that is its state.
  DeviceState held;
  held.keys.resize((KEY_CNT + 7) / 8);
  held.keys[BTN_EAST / 8] |= static_cast<std::uint8_t>(1 << (BTN_EAST % 8));
  // Set before the node appears, so it is there to be read when the reader opens the device; the
  // report below comes without any event sent.
  calls.state_of["event9"] = held;
  plug("event9");
  EXPECT_EQ(take(r), std::vector<std::string>{state(2, EAST)});
  EXPECT_EQ(r.controllers(), 2);
  send("event9", {event(EV_KEY, BTN_EAST, 0), SYN});
  EXPECT_EQ(take(r), std::vector<std::string>{state(2, 0)});

  // The pipe's only writer closes while the node stays in the folder, so the end of the reads is
  // the only sign.
  unplug("event3");  // its reads end
  EXPECT_EQ(take(r), std::vector<std::string>{gone(1)});
  EXPECT_EQ(r.controllers(), 1);

  // The opposite case: the writer stays open, so the reads do not end and only the change in the
  // folder can tell.
  fs::remove(folder / "event9");  // its node removed first
  EXPECT_EQ(take(r), std::vector<std::string>{gone(2)});
  EXPECT_EQ(r.controllers(), 0);

  // Plugged in again: a new controller to the core.
  calls.state_of.clear();
  writers.erase("event3");
  // The old node is still in the folder, and the rename in plug() puts the new pipe in its place.
  plug("event3");
  // Lets the reader find the new device; what it reports on the way is not checked.
  take(r);
  send("event3", {event(EV_KEY, BTN_SOUTH, 1), SYN});
  // Pad 3, though no other controller is left: numbers 1 and 2 are not given out again.
  EXPECT_EQ(take(r), std::vector<std::string>{state(3, SOUTH)});
}

TEST_F(EvdevReader, ADeviceWhoseStateCannotBeReadAfterALossIsGone) {
  plug("event0");
  evdev_pads::Reader r(folder.string(), calls);
  ASSERT_TRUE(r.start());
  // Set after start(), so that the device is accepted first and fails only when its state is read
  // anew.
  calls.fails["event0"] = true;
  send("event0", {event(EV_KEY, BTN_SOUTH, 1), event(EV_SYN, SYN_DROPPED, 0), SYN});
  // The press in the broken frame must not be reported before the loss.
  EXPECT_EQ(take(r), std::vector<std::string>{gone(1)});
  EXPECT_EQ(r.controllers(), 0);
}

TEST_F(EvdevReader, AFolderThatIsNotThereYetIsWatchedForUntilItIs) {
  evdev_pads::Reader r(folder.string(), calls);
  ASSERT_TRUE(r.start()) << "a missing folder is no reason for no controllers later";
  EXPECT_EQ(r.controllers(), 0);
  plug("event0");  // makes the folder, then the device
  // The folder and the device appear one after the other, so the reader may need more than one
  // read: the first may only show it the folder. Three rounds bound the wait.
  for (int i = 0; i < 3 && r.controllers() == 0; ++i) {
    pollfd p{r.fd(), POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) break;
    Recorded got;
    r.read(got);
  }
  EXPECT_EQ(r.controllers(), 1);
}

// ---- The kernel's own virtual device, where the machine has /dev/uinput ---------------------

TEST(EvdevUinput, AVirtualGamepadOfTheKernelsIsFoundReadAndGone) {
  const int ui = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (ui < 0)
    GTEST_SKIP() << "no /dev/uinput on this machine (" << std::strerror(errno)
                 << "): the reader's requests to a kernel device are not tested here";
  evdev_pads::Reader r;  // /dev/input, the kernel's requests
  ASSERT_TRUE(r.start());
  // The machine may have controllers of its own, so the test looks for a change from this count,
  // not for 1.
  const int before = r.controllers();
  auto ioctl_ok = [&](unsigned long request, int value) { return ioctl(ui, request, value) == 0; };
  // The kernel wants the event types, keys and axes declared before UI_DEV_CREATE; after it they
  // can no longer be set.
  ASSERT_TRUE(ioctl_ok(UI_SET_EVBIT, EV_KEY) && ioctl_ok(UI_SET_EVBIT, EV_ABS) &&
              ioctl_ok(UI_SET_EVBIT, EV_SYN));
  for (int code : {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_SELECT, BTN_START})
    ASSERT_TRUE(ioctl_ok(UI_SET_KEYBIT, code));
  uinput_user_dev dev{};
  std::snprintf(dev.name, sizeof dev.name, "Pelocades test gamepad");
  dev.id.bustype = BUS_VIRTUAL;
  // RX and RY are declared so that Z and RZ, with the range 0 to 255, count as triggers and not as
  // a right stick.
  for (int axis : {ABS_X, ABS_Y, ABS_RX, ABS_RY, ABS_Z, ABS_RZ}) {
    ASSERT_TRUE(ioctl_ok(UI_SET_ABSBIT, axis));
    const bool trigger = axis == ABS_Z || axis == ABS_RZ;
    dev.absmin[axis] = trigger ? 0 : -32768;
    dev.absmax[axis] = trigger ? 255 : 32767;
  }
  ASSERT_EQ(::write(ui, &dev, sizeof dev), static_cast<ssize_t>(sizeof dev));
  ASSERT_TRUE(ioctl_ok(UI_DEV_CREATE, 0));

  // Reads until done(got) holds or 10 s have passed. The short polls make it look at the condition
  // again even when nothing arrives. Each call starts an empty log, so reports from an earlier
  // wait do not count in a later one.
  auto read_until = [&](auto done) {
    Recorded got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done(got) && std::chrono::steady_clock::now() < end) {
      pollfd p{r.fd(), POLLIN, 0};
      if (poll(&p, 1, 200) == 1) r.read(got);
    }
    return got.log;
  };
  read_until([&](const Recorded&) { return r.controllers() > before; });
  if (r.controllers() == before) {
    // The skip leaves the function at once, so the device is taken down first.
    ioctl(ui, UI_DEV_DESTROY);
    ::close(ui);
    GTEST_SKIP() << "the kernel made the device, but no node for it appeared in /dev/input";
  }
  auto emit = [&](int type, int code, int value) {
    input_event e{};
    e.type = static_cast<std::uint16_t>(type);
    e.code = static_cast<std::uint16_t>(code);
    e.value = value;
    ASSERT_EQ(::write(ui, &e, sizeof e), static_cast<ssize_t>(sizeof e));
  };
  // Both changes come before one SYN_REPORT, so they must arrive as one report of SOUTH | RT.
  emit(EV_KEY, BTN_SOUTH, 1);
  emit(EV_ABS, ABS_RZ, 255);
  emit(EV_SYN, SYN_REPORT, 0);
  const auto pressed = read_until([](const Recorded& g) { return !g.log.empty(); });
  ASSERT_EQ(pressed.size(), 1u);
  // Only the buttons are compared: the pad's number depends on the controllers the machine already
  // had.
  EXPECT_NE(pressed[0].find(": " + std::to_string(SOUTH | RT)), std::string::npos) << pressed[0];
  // Destroying the device is the unplugging here, and must bring exactly one report that it is
  // gone.
  ioctl(ui, UI_DEV_DESTROY);
  ::close(ui);
  const auto after = read_until([](const Recorded& g) { return !g.log.empty(); });
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0].find(" gone"), std::string::npos) << after[0];
}

}  // namespace
