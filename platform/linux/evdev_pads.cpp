// The kernel's event devices as game controllers (evdev_pads.h).
#include "evdev_pads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace evdev_pads {

namespace {

using core::PadButton;

// Turns the kernel's input events into one button mask per controller. Reader waits on a single
// epoll descriptor for the folder's inotify events and for its open devices; read hands the former
// to read_changes, which opens and closes devices, and the latter to read_device, which feeds a
// device's Decoder and passes changed masks to Reports. Nothing is read until start has succeeded.
// Decoder compares each finished frame with the mask last reported, so frames that change no
// button stay silent.
struct Button {
  int code;
  PadButton button;
};
constexpr Button BUTTONS[] = {
    {BTN_SOUTH, PadButton::South},         {BTN_EAST, PadButton::East},
    {BTN_NORTH, PadButton::North},         {BTN_WEST, PadButton::West},
    {BTN_TL, PadButton::LeftShoulder},     {BTN_TR, PadButton::RightShoulder},
    {BTN_TL2, PadButton::LeftTrigger},     {BTN_TR2, PadButton::RightTrigger},
    {BTN_SELECT, PadButton::Back},         {BTN_START, PadButton::Start},
    {BTN_MODE, PadButton::Guide},          {BTN_THUMBL, PadButton::LeftStick},
    {BTN_THUMBR, PadButton::RightStick},   {BTN_DPAD_UP, PadButton::DpadUp},
    {BTN_DPAD_DOWN, PadButton::DpadDown},  {BTN_DPAD_LEFT, PadButton::DpadLeft},
    {BTN_DPAD_RIGHT, PadButton::DpadRight},
};

// Bit n is in byte n / 8, counted from the lowest bit: BTN_SOUTH (0x130, 304) is bit 0 of byte 38.
// The array must reach that byte.
bool bit(const std::uint8_t* bits, int n) { return (bits[n / 8] >> (n % 8)) & 1; }

// The epoll data of the inotify descriptor; a device's is its pad number.
constexpr std::uint64_t FOLDER_CHANGES = ~std::uint64_t{0};

bool is_event_device(std::string_view name) { return name.substr(0, 5) == "event"; }

}  // namespace

std::optional<PadButton> button_of(int code) {
  for (const Button& b : BUTTONS)
    if (b.code == code) return b.button;
  return std::nullopt;
}

Capabilities capabilities_from(const std::uint8_t* key_bits, const std::uint8_t* abs_bits,
                               Range z, Range rz) {
  Capabilities c;
  c.controller = bit(key_bits, BTN_SOUTH);
  const bool right_stick = bit(abs_bits, ABS_RX) && bit(abs_bits, ABS_RY);
  if (c.controller && right_stick) {
    // An empty range, such as the {0, 0} left by a failed axis query, makes no trigger. This also
    // keeps the divisor in trigger_bit above zero.
    if (bit(abs_bits, ABS_Z) && z.max > z.min) c.left_trigger = z;
    if (bit(abs_bits, ABS_RZ) && rz.max > rz.min) c.right_trigger = rz;
  }
  return c;
}

// ---- Decoder -------------------------------------------------------------------------

std::uint32_t Decoder::trigger_bit(int axis, int value) const {
  const bool left = axis == ABS_Z;
  const std::optional<Range>& r = left ? caps_.left_trigger : caps_.right_trigger;
  // Without a range the axis is no trigger, so a stick moving on Z or RZ adds no button.
  if (!r) return 0;
  // The share of the range covered: with 0 to 255, a value of 204 gives 0.8. core::trigger_held
  // decides whether that counts as held.
  const double travel = static_cast<double>(value - r->min) / (r->max - r->min);
  if (!core::trigger_held(travel)) return 0;
  return core::pad_bit(left ? PadButton::LeftTrigger : PadButton::RightTrigger);
}

bool Decoder::feed(const input_event& e) {
  if (e.type == EV_SYN) {
    if (e.code == SYN_DROPPED) {
      dropping_ = true;
      return false;
    }
    if (e.code != SYN_REPORT) return false;
    if (dropping_) {
      dropping_ = false;
      // The frame that ends the loss is not compared; reported_ keeps its old value until
      // set_state rebuilds the masks.
      needs_state_ = true;
      return false;
    }
    // A trigger's bit can come from its key (BTN_TL2) or its axis (ABS_Z). Two masks joined here
    // let one source go to zero without releasing what the other still holds.
    const std::uint32_t now = keys_ | triggers_;
    if (now == reported_) return false;
    reported_ = now;
    return true;
  }
  if (dropping_) return false;
  if (e.type == EV_KEY) {
    if (const auto b = button_of(e.code)) {
      // 1 a press, 2 the kernel's repeat of a held key, 0 a release.
      if (e.value != 0)
        keys_ |= core::pad_bit(*b);
      else
        keys_ &= ~core::pad_bit(*b);
    }
  } else if (e.type == EV_ABS && (e.code == ABS_Z || e.code == ABS_RZ)) {
    const std::uint32_t mine =
        core::pad_bit(e.code == ABS_Z ? PadButton::LeftTrigger : PadButton::RightTrigger);
    // The bit is cleared before it is worked out again, so falling below the threshold releases
    // this trigger and leaves the other alone.
    triggers_ = (triggers_ & ~mine) | trigger_bit(e.code, e.value);
  }
  return false;
}

bool Decoder::set_state(const DeviceState& state) {
  needs_state_ = false;
  // Rebuilt from nothing, so that keys released among the lost events do not stay held. Codes past
  // the end of the supplied bytes count as released.
  keys_ = 0;
  for (const Button& b : BUTTONS)
    if (b.code / 8 < static_cast<int>(state.keys.size()) && bit(state.keys.data(), b.code))
      keys_ |= core::pad_bit(b.button);
  triggers_ = trigger_bit(ABS_Z, state.z) | trigger_bit(ABS_RZ, state.rz);
  const std::uint32_t now = keys_ | triggers_;
  if (now == reported_) return false;
  reported_ = now;
  return true;
}

// ---- The kernel's requests -------------------------------------------------------------

namespace {

class KernelCalls final : public DeviceCalls {
 public:
  std::optional<Capabilities> capabilities(int fd) override {
    std::uint8_t keys[(KEY_CNT + 7) / 8] = {};
    std::uint8_t abs[(ABS_CNT + 7) / 8] = {};
    if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) < 0) return std::nullopt;
    // A device that cannot list its axes still works by its buttons, whereas one that cannot list
    // its keys is refused above.
    if (ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs), abs) < 0) std::memset(abs, 0, sizeof abs);
    return capabilities_from(keys, abs, range(fd, ABS_Z), range(fd, ABS_RZ));
  }

  std::optional<DeviceState> state(int fd, const Capabilities& caps) override {
    DeviceState s;
    s.keys.assign((KEY_CNT + 7) / 8, 0);
    if (ioctl(fd, EVIOCGKEY(s.keys.size()), s.keys.data()) < 0) return std::nullopt;
    input_absinfo a{};
    // A failed axis query leaves the value at 0 and does not fail the whole state.
    if (caps.left_trigger && ioctl(fd, EVIOCGABS(ABS_Z), &a) == 0) s.z = a.value;
    if (caps.right_trigger && ioctl(fd, EVIOCGABS(ABS_RZ), &a) == 0) s.rz = a.value;
    return s;
  }

 private:
  static Range range(int fd, int axis) {
    input_absinfo a{};
    if (ioctl(fd, EVIOCGABS(axis), &a) < 0) return {};
    return {a.minimum, a.maximum};
  }
};

}  // namespace

DeviceCalls& kernel_calls() {
  static KernelCalls calls;
  return calls;
}

// ---- Reader ----------------------------------------------------------------------------

struct Reader::Device {
  std::string name;
  int fd;
  // Also the device's epoll data. Numbers come from next_pad_, which only grows, so a controller
  // plugged in again gets a new one.
  int pad;
  Decoder decoder;
  Capabilities caps;
};

// "/dev/input" gives the last part "input". Without a slash, npos + 1 wraps to 0 and the whole
// string is kept.
Reader::Reader(std::string folder, DeviceCalls& calls)
    : folder_(std::move(folder)),
      folder_name_(folder_.substr(folder_.find_last_of('/') + 1)),
      calls_(calls) {}

Reader::~Reader() {
  for (const auto& d : devices_) ::close(d->fd);
  if (inotify_ >= 0) ::close(inotify_);
  if (epoll_ >= 0) ::close(epoll_);
}

bool Reader::start() {
  if (epoll_ >= 0) return true;
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  epoll_event e{EPOLLIN, {}};
  e.data.u64 = FOLDER_CHANGES;
  if (inotify_ < 0 || epoll_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, inotify_, &e) != 0) {
    // Both go back to -1, so that fd() says not started, read does nothing and start can be called
    // again.
    for (int* fd : {&inotify_, &epoll_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    return false;
  }
  watch_folder(nullptr);
  return true;
}

void Reader::watch_folder(Reports* out) {
  constexpr std::uint32_t devices = IN_CREATE | IN_ATTRIB | IN_MOVED_TO | IN_DELETE |
                                    IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  if (folder_watch_ < 0) folder_watch_ = inotify_add_watch(inotify_, folder_.c_str(), devices);
  if (folder_watch_ < 0 && parent_watch_ < 0) {
    // Not there (a machine with no input devices yet): watched for in the folder it
    // would appear in, then looked for once more, in case it came meanwhile.
    const std::size_t slash = folder_.find_last_of('/');
    // "/dev/input" gives "/dev", "/input" gives "/" and "input" gives ".".
    const std::string parent =
        slash == std::string::npos ? "." : slash == 0 ? "/" : folder_.substr(0, slash);
    parent_watch_ = inotify_add_watch(inotify_, parent.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    folder_watch_ = inotify_add_watch(inotify_, folder_.c_str(), devices);
  }
  if (folder_watch_ < 0) return;
  if (parent_watch_ >= 0) inotify_rm_watch(inotify_, parent_watch_);
  parent_watch_ = -1;
  // Scanned only once the watch is in place: a device that appears in between is then found by the
  // scan, by an event or by both, and open_device ignores a name already open.
  scan(out);
}

void Reader::scan(Reports* out) {
  DIR* dir = opendir(folder_.c_str());
  if (!dir) return;
  while (const dirent* e = readdir(dir))
    if (is_event_device(e->d_name)) open_device(e->d_name, out);
  closedir(dir);
}

void Reader::open_device(const std::string& name, Reports* out) {
  // read_changes passes names on unfiltered, including the empty name of an event on the folder
  // itself.
  if (!is_event_device(name)) return;
  for (const auto& d : devices_)
    if (d->name == name) return;
  // A device the desktop does not give the player fails here (EACCES), until its
  // permissions change (IN_ATTRIB, when udev has set them).
  const int fd = ::open((folder_ + "/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  const std::optional<Capabilities> caps = calls_.capabilities(fd);
  if (!caps || !caps->controller) {
    ::close(fd);
    return;
  }
  auto d = std::make_unique<Device>(Device{name, fd, next_pad_++, Decoder(*caps), *caps});
  // One plugged in while the game runs tells what it holds, as any state it reports; at
  // start, before the window shows, that is where it starts from.
  if (const auto st = calls_.state(fd, *caps); st && d->decoder.set_state(*st) && out)
    out->state(d->pad, d->decoder.buttons());
  epoll_event e{EPOLLIN, {}};
  e.data.u64 = static_cast<std::uint64_t>(d->pad);
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0) {
    ::close(fd);
    return;
  }
  devices_.push_back(std::move(d));
}

// Erasing shifts the later indexes and destroys the Device, so callers must stop using both
// afterwards. The pad number is copied first because gone is reported last.
void Reader::close_device(std::size_t i, Reports& out) {
  const int pad = devices_[i]->pad;
  epoll_ctl(epoll_, EPOLL_CTL_DEL, devices_[i]->fd, nullptr);
  ::close(devices_[i]->fd);
  devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(i));
  out.gone(pad);
}

void Reader::read(Reports& out) {
  if (epoll_ < 0) return;
  epoll_event ready[16];
  // A timeout of 0 makes this a poll. The wait is level-triggered, so descriptors beyond the 16
  // taken stay ready for the next call.
  const int n = epoll_wait(epoll_, ready, 16, 0);
  for (int k = 0; k < n; ++k) {
    if (ready[k].data.u64 == FOLDER_CHANGES) {
      read_changes(out);
      continue;
    }
    // Found by pad number, not index, since an earlier entry may have closed or added devices. An
    // event for one already closed matches nothing and is skipped.
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      if (static_cast<std::uint64_t>(devices_[i]->pad) != ready[k].data.u64) continue;
      read_device(i, out);
      break;
    }
  }
}

void Reader::read_device(std::size_t i, Reports& out) {
  Device& d = *devices_[i];
  input_event events[64];
  for (;;) {
    const ssize_t n = ::read(d.fd, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      // Unplugged (ENODEV), or a device that fails.
      close_device(i, out);
      return;
    }
    for (std::size_t k = 0; k < static_cast<std::size_t>(n) / sizeof(input_event); ++k)
      if (d.decoder.feed(events[k])) out.state(d.pad, d.decoder.buttons());
    // The masks are stale after a loss and are replaced by what the device holds now. If it cannot
    // say, it is closed, and the return must follow because d is gone.
    if (d.decoder.needs_state()) {
      const std::optional<DeviceState> st = calls_.state(d.fd, d.caps);
      if (!st) {
        close_device(i, out);
        return;
      }
      if (d.decoder.set_state(*st)) out.state(d.pad, d.decoder.buttons());
    }
  }
}

void Reader::read_changes(Reports& out) {
  alignas(inotify_event) char buf[4096];
  bool look_again = false;
  for (;;) {
    const ssize_t n = ::read(inotify_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      // Records vary in length: e->len counts the name with its padding, and is 0 when there is no
      // name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      const std::string name = e->len ? std::string(e->name) : std::string();
      // Tested first because an overflow event carries the descriptor -1, which would match a
      // watch that is not set.
      if (e->mask & IN_Q_OVERFLOW) {
        look_again = true;
      } else if (e->wd == folder_watch_) {
        if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
          // The folder itself went: its devices report their end as they go.
          if (!(e->mask & IN_IGNORED)) inotify_rm_watch(inotify_, folder_watch_);
          // With -1 here, watch_folder adds a new watch, or falls back to the parent folder.
          folder_watch_ = -1;
          look_again = true;
        } else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
          // An unplugged device may already have been closed by a failed read; then no name
          // matches, and gone is reported once.
          for (std::size_t i = 0; i < devices_.size(); ++i)
            if (devices_[i]->name == name) {
              close_device(i, out);
              break;
            }
        } else {
          open_device(name, &out);
        }
      } else if (e->wd == parent_watch_ && name == folder_name_) {
        look_again = true;  // the folder appeared
      }
    }
  }
  // Left until the queue is empty, so that several causes cost one scan.
  if (look_again) watch_folder(&out);
}

}  // namespace evdev_pads
