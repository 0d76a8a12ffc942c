// The keyboard of the Wayland backend: the compositor's keymap and modifiers through
// libxkbcommon (for the layout's text), its presses and releases reported to the core
// (input.h) as keys, and the auto-repeat, which on Wayland the client makes itself
// from the compositor's rate and delay. No Wayland types here: the backend hands the
// events over as numbers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>


struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace wayland_keys {

using Clock = std::chrono::steady_clock;

// When the held key repeats: after `delay`, then `rate` times a second; a rate of 0
// means no repeats. Times are given, so that tests can drive it.
class RepeatTimer {
 public:
  void configure(int rate, int delay_ms);
  // A repeating key went down at `now`.
  void start(std::uint32_t key, Clock::time_point now);
  // The key went up (or all did): no more repeats of it.
  void stop(std::uint32_t key);
  void stop_all() { active_ = false; }
  // How many repeats are due at `now` (0, 1 or, after a stall, at most 2: a late pass
  // never sends a burst), and the key that makes them.
  int due(Clock::time_point now);
  std::uint32_t key() const { return key_; }
  bool active() const { return active_; }

 private:
  int rate_ = 25;  // wl_keyboard's defaults until repeat_info says otherwise
  Clock::duration delay_ = std::chrono::milliseconds(600);
  bool active_ = false;
  std::uint32_t key_ = 0;
  Clock::time_point next_{};
};

class Keyboard {
 public:
  Keyboard();
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // The compositor's keymap in the XKB text format, compiled when the keys are first
  // needed (after the first picture: it takes milliseconds). One that cannot be read
  // leaves the keys without text; they still reach the key table. False when empty.
  bool set_keymap(const char* text, std::size_t size);
  void set_repeat(int rate, int delay_ms) { repeat_.configure(rate, delay_ms); }
  void set_modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                     std::uint32_t group);

  // [holder] The window gained the keyboard with these keys held (their presses append
  // nothing; a repeating one goes on repeating after the delay).
  void enter(std::span<const std::uint32_t> held, Clock::time_point now);
  // [holder] The window lost it: no repeat goes on.
  void leave();
  // [holder] A press or release, reported with the press's text.
  void key(std::uint32_t code, bool pressed, Clock::time_point now);
  // [holder] The auto-repeats due at `now`, reported as presses.
  void repeat(Clock::time_point now);

 private:
  void press(std::uint32_t code);
  void compile_keymap();

  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  std::string pending_keymap_;
  RepeatTimer repeat_;
};

}  // namespace wayland_keys
