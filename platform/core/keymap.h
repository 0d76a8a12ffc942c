// The code tables every backend shares: keys by their PC set-1 scan code and E0
// prefix, named once here, and each system's key numbers to them (USB HID usage ids,
// which SDL scancodes and the browser's key codes come down to; Linux input codes, which
// Wayland, X11 and the kernel's event devices use). Pure tables with no system types,
// so that tests reach them.
#pragma once

#include <array>

#include "platform.h"

namespace core {

// A key: its set-1 make code (1..127; 0 for a key that has none) and whether it comes
// with the E0 prefix. Two keys may share a code (left and right Ctrl, Up and keypad
// 8); the prefix tells them apart.
struct Key {
  int code = 0;
  bool extended = false;
  friend constexpr bool operator==(const Key&, const Key&) = default;
};

// The keys the core and the tables name. Every extended key is among them, so that
// which keys carry the prefix is written here alone.
namespace keys {
inline constexpr Key ESC{SCAN_ESC};
inline constexpr Key BACKSPACE{0x0E};
inline constexpr Key TAB{0x0F};
inline constexpr Key ENTER{0x1C};
inline constexpr Key LEFT_CTRL{0x1D};
inline constexpr Key LEFT_SHIFT{0x2A};
inline constexpr Key RIGHT_SHIFT{0x36};
inline constexpr Key LEFT_ALT{0x38};
inline constexpr Key SPACE{SCAN_SPACE};
inline constexpr Key F1{0x3B};
inline constexpr Key F9{0x43};
inline constexpr Key F10{0x44};
inline constexpr Key F11{0x57};
inline constexpr Key F12{0x58};
// The extended keys.
inline constexpr Key KEYPAD_ENTER{0x1C, true};
inline constexpr Key RIGHT_CTRL{0x1D, true};
inline constexpr Key KEYPAD_SLASH{0x35, true};
inline constexpr Key PRINT_SCREEN{0x37, true};
inline constexpr Key RIGHT_ALT{0x38, true};
inline constexpr Key HOME{0x47, true};
inline constexpr Key UP{0x48, true};
inline constexpr Key PAGE_UP{0x49, true};
inline constexpr Key LEFT{0x4B, true};
inline constexpr Key RIGHT{0x4D, true};
inline constexpr Key END{0x4F, true};
inline constexpr Key DOWN{0x50, true};
inline constexpr Key PAGE_DOWN{0x51, true};
inline constexpr Key INSERT{0x52, true};
inline constexpr Key DEL{0x53, true};
inline constexpr Key LEFT_GUI{0x5B, true};
inline constexpr Key RIGHT_GUI{0x5C, true};
inline constexpr Key MENU{0x5D, true};
inline constexpr Key POWER{0x5E, true};
}  // namespace keys

// The set-1 make codes of the letters A to Z, as on the US layout the codes are named
// after.
inline constexpr std::array<unsigned char, 26> SET1_LETTERS = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The key with this USB HID usage id (page 7); no key (code 0) when it has no set-1 code.
Key key_from_hid(int hid_usage);

// The key with this Linux input code (KEY_*, what wl_keyboard and the kernel's event
// devices report); no key when it has no set-1 code. The kernel numbers the main block
// and the keypad as set 1 does.
Key key_from_linux(int linux_code);
// The Linux input code of a key; 0 when it has none.
int linux_from_key(Key key);

// X11 keycodes, and XKB's, are the Linux input codes plus this (on an X server that
// uses evdev's keycodes, as every current one does).
inline constexpr int X11_KEYCODE_OFFSET = 8;

}  // namespace core
