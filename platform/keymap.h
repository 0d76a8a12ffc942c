// Pure keyboard tables: SDL scancodes (USB HID usage ids) to PC set-1 scan codes, and
// the key-buffer entry a key press produces. No SDL types, so that tests can reach them.
#pragma once

#include <string>

// The set-1 scan code of a key given by its USB HID usage id (which is what an SDL
// scancode is), or 0 when it has none. Extended keys (E0 prefix) give their base code.
int set1_from_hid(int hid_usage);

struct KeyPress {
  int hid_usage;      // the key
  bool alt;           // an Alt key is held
  bool ctrl;          // a Ctrl key is held
  bool shift;         // a Shift key is held
};

// What a press (or auto-repeat) appends to the key buffer when it does not come as
// text: the byte 255 and the scan code for the arrow keys, Insert, Delete, Home, End,
// Page Up/Down and F1 to F9; control characters for Esc, Enter, Backspace, Tab and
// Ctrl+letter. "" for everything else: a key with a printable character arrives as
// layout text (entry_from_text, taken only while neither Ctrl nor the left Alt is
// held), and F10 and all Alt combinations append nothing.
std::string entry_from_key(const KeyPress& press);

// The entry for one character of layout text, given as a Unicode code point: the
// code page 437 byte for it, or "" when code page 437 has none.
std::string entry_from_text(char32_t code_point);
