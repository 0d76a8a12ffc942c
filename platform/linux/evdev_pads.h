// Game controllers for the native Wayland backend, which has no SDL: the kernel's event
// devices (/dev/input/event*) that the desktop lets the player read (udev's uaccess
// rule gives the seat's user its joysticks), through the kernel's own interface: the
// EVIOCG* requests and struct input_event. The folder is watched (inotify), so that a
// controller plugged in while the game runs works at once; while none is plugged in,
// the reader costs one descriptor in the refresh thread's wait and nothing else.
//
// A device is a controller when it has the gamepad's first button (BTN_SOUTH, which the
// kernel's gamepad drivers give, and its HID driver for every device that calls itself
// a game pad). Buttons go by their kernel names; a trigger is BTN_TL2 / BTN_TR2, or the
// ABS_Z / ABS_RZ axis past half its range where the device has a right stick of its own
// (ABS_RX and ABS_RY: elsewhere Z and RZ are that stick).
//
// What it cannot do: a controller whose driver gives no gamepad buttons (a joystick's
// BTN_TRIGGER, BTN_THUMB, ...) does nothing, for want of SDL's database of layouts; and
// a device the desktop does not let the player read is left alone.
#pragma once

#include <linux/input.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input.h"

namespace evdev_pads {

// The core's button of a kernel key code (BTN_SOUTH ..., BTN_SELECT for Back), or
// nothing for a code that is no controller button the core knows.
std::optional<core::PadButton> button_of(int code);

// An axis's range, from the device's absinfo.
struct Range {
  int min = 0, max = 0;
};

// What a device is, from its capabilities.
struct Capabilities {
  bool controller = false;
  // The analog triggers on ABS_Z and ABS_RZ, where they are triggers.
  std::optional<Range> left_trigger, right_trigger;
};

// The capabilities of a device whose key bits (EVIOCGBIT(EV_KEY), KEY_CNT bits) and
// absolute-axis bits (EVIOCGBIT(EV_ABS), ABS_CNT bits) are these, with the ranges of
// its ABS_Z and ABS_RZ axes.
Capabilities capabilities_from(const std::uint8_t* key_bits, const std::uint8_t* abs_bits,
                               Range z, Range rz);

// A device's state as the core sees it: the held keys (EVIOCGKEY, KEY_CNT bits) and the
// triggers' values, for a device that has lost events.
struct DeviceState {
  std::vector<std::uint8_t> keys;  // (KEY_CNT + 7) / 8 bytes
  int z = 0, rz = 0;
};

// One device's events as a mask of core::pad_bit, frame by frame (a frame ends with
// SYN_REPORT). After SYN_DROPPED the kernel lost events: everything up to the next
// SYN_REPORT is dropped, and the state must be read anew (needs_state).
class Decoder {
 public:
  explicit Decoder(const Capabilities& caps) : caps_(caps) {}
  // Takes one event; true when it ended a frame whose buttons differ from the last.
  bool feed(const input_event& e);
  // The state read from the device: true when the buttons differ from the last.
  bool set_state(const DeviceState& state);
  bool needs_state() const { return needs_state_; }
  std::uint32_t buttons() const { return reported_; }

 private:
  std::uint32_t trigger_bit(int axis, int value) const;
  Capabilities caps_;
  std::uint32_t keys_ = 0;      // the buttons' keys, this frame
  std::uint32_t triggers_ = 0;  // the analog triggers past half-way, this frame
  std::uint32_t reported_ = 0;  // as the last frame ended
  bool dropping_ = false;
  bool needs_state_ = false;
};

// The requests the reader makes of a device: the kernel's, or a test's stand-in for a
// device that is a pipe.
class DeviceCalls {
 public:
  virtual ~DeviceCalls() = default;
  // What the device is; nothing when it cannot be asked.
  virtual std::optional<Capabilities> capabilities(int fd) = 0;
  // What it holds now; nothing when it cannot be asked.
  virtual std::optional<DeviceState> state(int fd, const Capabilities& caps) = 0;
};
// The kernel's: EVIOCGBIT, EVIOCGABS, EVIOCGKEY.
DeviceCalls& kernel_calls();

// Where the reader's news goes (the backend: the core's reports).
class Reports {
 public:
  virtual ~Reports() = default;
  virtual void state(int pad, std::uint32_t buttons) = 0;
  virtual void gone(int pad) = 0;
};

// The controllers in a folder of event devices, found at start and as they appear.
class Reader {
 public:
  explicit Reader(std::string folder = "/dev/input", DeviceCalls& calls = kernel_calls());
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Watches the folder (or, while there is none, the folder it would appear in) and
  // opens the controllers in it. False when the system gives no watch (inotify) or
  // wait (epoll): then there are no controllers.
  bool start();
  // One descriptor for a wait: readable when a controller has events or went away, or
  // the folder changed. -1 until started.
  int fd() const { return epoll_; }
  // Takes everything waiting, without blocking, and reports what changed: each
  // controller's buttons after a frame that changed them (and, for one plugged in now,
  // what it holds as it is found), and the controllers gone (unplugged, or a device that
  // fails).
  void read(Reports& out);
  // The controllers open now.
  int controllers() const { return static_cast<int>(devices_.size()); }

 private:
  struct Device;
  // With `out` null (at start) what a device holds as it is found is not reported.
  void watch_folder(Reports* out);
  void scan(Reports* out);
  void open_device(const std::string& name, Reports* out);
  void close_device(std::size_t i, Reports& out);
  void read_device(std::size_t i, Reports& out);
  void read_changes(Reports& out);

  std::string folder_;
  std::string folder_name_;  // its last part
  DeviceCalls& calls_;
  int epoll_ = -1;
  int inotify_ = -1;
  int folder_watch_ = -1;  // on the folder, once it is there
  int parent_watch_ = -1;  // on its parent, while it is not
  int next_pad_ = 1;
  std::vector<std::unique_ptr<Device>> devices_;
};

}  // namespace evdev_pads
