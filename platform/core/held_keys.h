// The keys held now, for a backend whose system reports presses and releases as
// events (Win32, the page, Wayland, the test backend) rather than a state to poll.
// Held keys are told apart by set-1 code and the E0 prefix, so that two keys on one
// code (left and right Ctrl, Enter and keypad Enter, Up and keypad 8) never release
// each other; the key-state table reads a code as held while either key is.
#pragma once

#include <bitset>

namespace core {

class HeldKeys {
 public:
  // A press or a release; codes outside 1..127 are ignored.
  void press(int scan_code, bool extended) { set(scan_code, extended, true); }
  void release(int scan_code, bool extended) { set(scan_code, extended, false); }
  // Activation lost or gained: no release will come for what is held now.
  void release_all() { held_.reset(); }
  // Drops each held key for which `still_down(scan_code, extended)` is false (for a
  // system that can be asked after it has kept some releases to itself).
  template <typename StillDown>
  void keep_only(StillDown still_down) {
    for (int i = 0; i < 256; ++i)
      if (held_[static_cast<std::size_t>(i)] && !still_down(i & 127, i >= 128))
        held_.reset(static_cast<std::size_t>(i));
  }
  bool held(int scan_code, bool extended) const {
    return in_range(scan_code) && held_[index(scan_code, extended)];
  }
  bool any() const { return held_.any(); }
  // The key-state table's view: a code is down while either of its keys is.
  void fill(bool down[128]) const {
    for (int i = 0; i < 128; ++i)
      down[i] = held_[static_cast<std::size_t>(i)] || held_[static_cast<std::size_t>(i + 128)];
  }

 private:
  static bool in_range(int scan_code) { return scan_code > 0 && scan_code < 128; }
  static std::size_t index(int scan_code, bool extended) {
    return static_cast<std::size_t>(scan_code + (extended ? 128 : 0));
  }
  void set(int scan_code, bool extended, bool down) {
    if (in_range(scan_code)) held_.set(index(scan_code, extended), down);
  }
  std::bitset<256> held_;
};

// The modifiers held with a piece of layout text.
struct TextModifiers {
  bool ctrl = false;
  bool left_alt = false;
  bool right_alt = false;   // AltGr on many layouts; some systems report Ctrl with it
  bool system_key = false;  // the Windows or Command key
};

// Whether layout text typed with these modifiers is characters for the key buffer.
// Ctrl or the left Alt makes it a key combination instead (their entries, if any,
// come from the key press), unless the right Alt is held too; the system key always
// does.
inline bool text_is_typed(const TextModifiers& m) {
  return !m.system_key && (!(m.ctrl || m.left_alt) || m.right_alt);
}

}  // namespace core
