// The input rules (input.h): held keys, the window's activation, the text filter's
// modifiers, and holding Space with a pointer or a controller.
#include "input.h"

#include <algorithm>
#include <vector>

#include "core.h"

namespace core {

namespace {

namespace k = keys;

struct Pad {
  int id;
  std::uint32_t down = 0;   // as the system reports it
  std::uint32_t counts = 0;  // of those, the ones pressed while active since the last change
};

struct Input {
  HeldKeys keys;
  bool active = true;  // until the system says otherwise
  bool activation_changed = false;  // since the key table was last filled
  bool pointer = false;
  std::vector<Pad> pads;
  bool pads_held_space = false;
  bool pads_held_esc = false;
};

Input& input() {
  static Input in;
  return in;
}

TextModifiers modifiers() {
  const HeldKeys& held = input().keys;
  auto is_held = [&](Key key) { return held.held(key.code, key.extended); };
  TextModifiers m;
  m.ctrl = is_held(k::LEFT_CTRL) || is_held(k::RIGHT_CTRL);
  m.left_alt = is_held(k::LEFT_ALT);
  m.right_alt = is_held(k::RIGHT_ALT);
  m.system_key = is_held(k::LEFT_GUI) || is_held(k::RIGHT_GUI);
  return m;
}

Pad& pad(int id) {
  std::vector<Pad>& pads = input().pads;
  for (Pad& p : pads)
    if (p.id == id) return p;
  return pads.emplace_back(Pad{id});
}

// What the controllers hold together; a hold beginning is a press: the blank of a Space
// press, Esc's entry for Back.
void pads_changed() {
  Input& in = input();
  bool space = false, esc = false;
  for (const Pad& p : in.pads) {
    space = space || (p.counts & PAD_HOLDS_SPACE) != 0;
    esc = esc || (p.counts & PAD_IS_ESC) != 0;
  }
  if (space && !in.pads_held_space) push_entry(" ");
  if (esc && !in.pads_held_esc) push_key_entry({k::ESC, false, false});
  in.pads_held_space = space;
  in.pads_held_esc = esc;
}

void set_pad(Pad& p, std::uint32_t down) {
  const std::uint32_t pressed = down & ~p.down;
  p.down = down;
  p.counts &= down;
  if (input().active) p.counts |= pressed;
  pads_changed();
}

}  // namespace

void report_key(Key key, bool down) {
  Input& in = input();
  if (!down) {
    in.keys.release(key.code, key.extended);
    return;
  }
  in.keys.press(key.code, key.extended);
  if (!in.active) return;
  const TextModifiers m = modifiers();
  push_key_entry({key, m.left_alt || m.right_alt, m.ctrl});
}

void report_key_held(Key key) { input().keys.press(key.code, key.extended); }

void report_text(std::string_view utf8) {
  if (input().active && text_is_typed(modifiers())) push_text_entries(utf8);
}

void report_close() { push_entry(CLOSE_ENTRY); }

void report_activation(bool active) {
  Input& in = input();
  if (active == in.active) return;
  in.active = active;
  in.activation_changed = true;
  in.keys.release_all();
  in.pointer = false;
  for (Pad& p : in.pads) p.counts = 0;
  in.pads_held_space = in.pads_held_esc = false;
}

const HeldKeys& held_keys() { return input().keys; }
HeldKeys& mutable_held_keys() { return input().keys; }

void report_pointer(bool held) {
  Input& in = input();
  if (held == in.pointer || (held && !in.active)) return;
  if (held) push_entry(" ");
  in.pointer = held;
}

void report_pad_button(int id, PadButton button, bool down) {
  Pad& p = pad(id);
  set_pad(p, down ? p.down | pad_bit(button) : p.down & ~pad_bit(button));
}

void report_pad_state(int id, std::uint32_t buttons) { set_pad(pad(id), buttons); }

void report_pad_gone(int id) {
  std::vector<Pad>& pads = input().pads;
  pads.erase(std::remove_if(pads.begin(), pads.end(), [&](const Pad& p) { return p.id == id; }),
             pads.end());
  pads_changed();
}

void fill_key_table(bool down[128]) {
  Input& in = input();
  in.keys.fill(down);
  down[k::SPACE.code] = down[k::SPACE.code] || in.pointer || in.pads_held_space;
  down[k::ESC.code] = down[k::ESC.code] || in.pads_held_esc;
  if (in.activation_changed) std::fill(down, down + 128, false);
  in.activation_changed = false;
}

bool anything_held() {
  const Input& in = input();
  return in.keys.any() || in.pointer || in.pads_held_space || in.pads_held_esc;
}

void reset_input() { input() = Input{}; }

}  // namespace core
