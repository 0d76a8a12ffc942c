// The code tables every backend shares: USB HID usage ids (what SDL scancodes and the
// browser's key codes come down to) to PC set-1 scan codes, and the letters' set-1
// codes. Pure tables with no system types, so that tests reach them.
#pragma once

#include <array>

namespace core {

// The set-1 make codes of the letters A to Z, as on the US layout the codes are named
// after.
inline constexpr std::array<unsigned char, 26> SET1_LETTERS = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

}  // namespace core

// The set-1 scan code of a key given by its USB HID usage id, or 0 when it has none.
// Extended keys (E0 prefix) give their base code.
int set1_from_hid(int hid_usage);

// Whether the key's set-1 code comes with the E0 prefix (the arrow and editing block,
// keypad Enter and /, right Ctrl and Alt, the GUI keys).
bool hid_is_extended(int hid_usage);
