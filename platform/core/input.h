// What a backend reports of its system's input, and the rules that make the key-state
// table and the key buffer of it, the same on every system. A backend only translates
// its own events into these calls (its key numbers through keymap.h); which keys are
// held, what counts only while the window is active, which modifiers make text a key
// combination, what activation lost lets go of, and what a controller's buttons mean
// are decided here.
//
// Every report is made with the screen lock held ([holder]): from the backend's
// handle_messages, which the refresh passes call, or from wherever else it holds the
// lock. The key-state table takes what was reported at the next pass (or input taken
// between passes): refresh_keys_locked in core.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "held_keys.h"
#include "keymap.h"

namespace core {

// ---- The keyboard ------------------------------------------------------------------

// [holder] A key went down (again, for an auto-repeat) or up. Keys are held whether or
// not the window is active (a system sends them to the window it thinks has the
// keyboard); a press appends its key-buffer entry only while the window is active.
// Twin keys on one code (left and right Ctrl) never release each other.
void report_key(Key key, bool down);

// [holder] A key that was already held when the window gained the keyboard (a system
// that tells which): held from now on, with no entry for its press.
void report_key_held(Key key);

// [holder] Layout text that a key press typed, as UTF-8: its characters go to the key
// buffer while the window is active, unless the modifiers held make the press a key
// combination (text_is_typed): Ctrl or the left Alt without the right Alt, or the
// system key.
void report_text(std::string_view utf8);

// [holder] The window's close button or the system's request to close it: the close
// entry, also while the window is not active. The window stays; the game decides.
void report_close();

// [holder] The window gained or lost the keyboard. Either way every key, pointer and
// controller button held now is let go: no release will come for it. A pointer or a
// controller button counts again only once it has been let go and pressed anew; a key
// once the system reports it down again (a press, or an auto-repeat, which not every
// system tells from a press), or names it held on the return (report_key_held). The
// key-state table reads every key released until the next pass.
void report_activation(bool active);

// [holder] Lets go of each held key for which `still_down(key)` is false: for a system
// that can be asked about its keys after it kept some releases to itself (a modal loop,
// another program's grab of the keyboard).
template <typename StillDown>
void release_keys_unless(StillDown still_down);

// [holder] The keys held now, as reported.
const HeldKeys& held_keys();

// ---- Holding without a keyboard: a pointer, a game controller ------------------------
// Each holds Space as a press of the Space key does: scan code 57 down in the key-state
// table and a blank appended to the key buffer when the hold begins. The keyboard, the
// pointer and the controllers never release each other: Space reads held while any of
// them holds it. Presses made while the window is not active count for nothing, and
// what activation lost let go of counts again only when pressed anew.

// [holder] A touch, a pen or the primary mouse button held on the screen (the first one
// down, the last one up).
void report_pointer(bool held);

// A controller's buttons, by their place on a standard pad (the Xbox and SDL layout).
enum class PadButton : std::uint8_t {
  South, East, West, North,        // the four face buttons (A, B, X, Y)
  LeftShoulder, RightShoulder,
  LeftTrigger, RightTrigger,       // a trigger past half-way
  Back,                            // Back, View, Select, Share
  Start, Guide, LeftStick, RightStick,
  DpadUp, DpadDown, DpadLeft, DpadRight,
};
inline constexpr std::uint32_t pad_bit(PadButton b) {
  return std::uint32_t{1} << static_cast<unsigned>(b);
}
// What the buttons mean: any face button, shoulder button or trigger holds Space;
// Back is Esc. The others, and the sticks, do nothing.
inline constexpr std::uint32_t PAD_HOLDS_SPACE =
    pad_bit(PadButton::South) | pad_bit(PadButton::East) | pad_bit(PadButton::West) |
    pad_bit(PadButton::North) | pad_bit(PadButton::LeftShoulder) |
    pad_bit(PadButton::RightShoulder) | pad_bit(PadButton::LeftTrigger) |
    pad_bit(PadButton::RightTrigger);
inline constexpr std::uint32_t PAD_IS_ESC = pad_bit(PadButton::Back);

// A trigger's travel from 0 (at rest) to 1 (pulled fully): past half-way it is held.
inline constexpr bool trigger_held(double travel) { return travel > 0.5; }

// Controllers are told apart by a number of the backend's choosing (its system's
// device id), from the first report about one to report_pad_gone.
// [holder] One button went down or up (a system that reports events).
void report_pad_button(int pad, PadButton button, bool down);
// [holder] Every button's state now, as a mask of pad_bit (a system that is polled).
void report_pad_state(int pad, std::uint32_t buttons);
// [holder] The controller was unplugged: whatever it held is let go.
void report_pad_gone(int pad);

// ---- For the refresh pass (core.h) ----------------------------------------------------

// [holder] The key-state table from what was reported: keys, pointer and controllers.
// Every entry is false after a change of activation, until the next call.
void fill_key_table(bool down[128]);
// [holder] Whether any key, pointer or controller button counts as held now.
bool anything_held();
// Back to nothing held, the window active, no controller known (reset_state).
void reset_input();

// ---- Template definitions --------------------------------------------------------------

HeldKeys& mutable_held_keys();
template <typename StillDown>
void release_keys_unless(StillDown still_down) {
  mutable_held_keys().keep_only(
      [&](int code, bool extended) { return still_down(Key{code, extended}); });
}

}  // namespace core
