// Keys on Wayland: Linux key codes held, text through libxkbcommon, the client's own
// auto-repeat.
#include "wayland_keys.h"

#include <xkbcommon/xkbcommon.h>

#include <cstring>
#include <string>

#include "input.h"

namespace wayland_keys {

namespace {

// XKB's key codes, as X11's.
constexpr std::uint32_t XKB_OFFSET = core::X11_KEYCODE_OFFSET;

core::Key key_of(std::uint32_t code) { return core::key_from_linux(static_cast<int>(code)); }

}  // namespace

void RepeatTimer::configure(int rate, int delay_ms) {
  rate_ = rate < 0 ? 0 : rate;
  delay_ = std::chrono::milliseconds(delay_ms < 0 ? 0 : delay_ms);
  // With start() refusing a zero rate too, an active timer has rate_ above 0, which due() relies
  // on when it divides by it.
  if (rate_ == 0) active_ = false;
}

void RepeatTimer::start(std::uint32_t key, Clock::time_point now) {
  if (rate_ == 0) return;
  active_ = true;
  // One key repeats at a time: a later start replaces the key and begins its delay anew.
  key_ = key;
  next_ = now + delay_;
}

void RepeatTimer::stop(std::uint32_t key) {
  // Hold A, then B, then let A go: key_ is B, so B goes on repeating.
  if (active_ && key == key_) active_ = false;
}

int RepeatTimer::due(Clock::time_point now) {
  if (!active_ || now < next_) return 0;
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / rate_;
  int n = 0;
  // At 25 a second the interval is 40 ms. With next_ at 600 ms and a call at 700 ms, two repeats
  // move it to 680, still past, so it is set to 740 and the rest are dropped.
  while (next_ <= now && n < 2) {
    ++n;
    next_ += interval;
  }
  if (next_ <= now) next_ = now + interval;  // far behind: go on from now
  return n;
}

Keyboard::Keyboard() = default;

Keyboard::~Keyboard() {
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (context_) xkb_context_unref(context_);
}

bool Keyboard::set_keymap(const char* text, std::size_t size) {
  // The text ends at the first NUL or at size, so the buffer need not be terminated.
  pending_keymap_.assign(text, strnlen(text, size));
  return !pending_keymap_.empty();
}

// Does nothing unless a keymap is waiting. The text is taken before the attempt, so one that fails
// is not tried again at each key.
void Keyboard::compile_keymap() {
  if (pending_keymap_.empty()) return;
  const std::string text = std::move(pending_keymap_);
  pending_keymap_.clear();
  if (!context_) context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context_) return;
  xkb_keymap* keymap = xkb_keymap_new_from_buffer(
      context_, text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return;
  xkb_state* state = xkb_state_new(keymap);
  if (!state) {
    xkb_keymap_unref(keymap);
    return;
  }
  // The old pair is let go only once both new objects exist; a failure above leaves the earlier
  // keymap in use.
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  state_ = state;
}

void Keyboard::set_modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                             std::uint32_t group) {
  // A new state starts with no modifiers, so it must be in place before the mask is applied.
  compile_keymap();
  if (state_) xkb_state_update_mask(state_, depressed, latched, locked, 0, 0, group);
}

void Keyboard::enter(std::span<const std::uint32_t> held, Clock::time_point now) {
  compile_keymap();
  core::report_activation(true);
  repeat_.stop_all();
  // Of several held keys that repeat, the last in the list is the one that goes on.
  for (std::uint32_t code : held) {
    core::report_key_held(key_of(code));
    // A key still held from before (the window was re-activated during a hold) goes on
    // repeating, as the X server's auto-repeat does; it appends nothing for its press.
    if (keymap_ && xkb_keymap_key_repeats(keymap_, code + XKB_OFFSET)) repeat_.start(code, now);
  }
}

void Keyboard::leave() {
  core::report_activation(false);
  repeat_.stop_all();
}

void Keyboard::key(std::uint32_t code, bool pressed, Clock::time_point now) {
  compile_keymap();
  if (!pressed) {
    core::report_key(key_of(code), false);
    repeat_.stop(code);
    return;
  }
  press(code);
  // Without a keymap every key repeats. With one, pressing a key that does not repeat ends the
  // repeat under way.
  if (!keymap_ || xkb_keymap_key_repeats(keymap_, code + XKB_OFFSET))
    repeat_.start(code, now);
  else
    repeat_.stop_all();
}

void Keyboard::repeat(Clock::time_point now) {
  for (int n = repeat_.due(now); n > 0; --n) press(repeat_.key());
}

void Keyboard::press(std::uint32_t code) {
  core::report_key(key_of(code), true);
  if (!state_) return;
  char text[64];
  const int n = xkb_state_key_get_utf8(state_, code + XKB_OFFSET, text, sizeof text);
  // The return value is the length needed, without the NUL: 0 means no text, and 64 or more was
  // cut short, so it is dropped whole.
  if (n > 0 && static_cast<std::size_t>(n) < sizeof text)
    core::report_text(std::string_view(text, static_cast<std::size_t>(n)));
}

}  // namespace wayland_keys
