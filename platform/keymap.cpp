// Keyboard tables: USB HID usage ids (SDL scancodes) to PC set-1 scan codes, and the
// key-buffer entries that key presses and layout text produce.
#include "keymap.h"

#include <array>

namespace {

// HID usage ids used below (the numbers SDL gives its scancodes).
enum Hid : int {
  A = 4, Z = 29, N1 = 30, N0 = 39, RETURN = 40, ESCAPE = 41, BACKSPACE = 42, TAB = 43,
  F1 = 58, F9 = 66, F10 = 67, INSERT = 73, HOME = 74, PAGEUP = 75, DELETE = 76, END = 77,
  PAGEDOWN = 78, RIGHT = 79, LEFT = 80, DOWN = 81, UP = 82, KP_ENTER = 88,
};

// Set-1 make codes by HID usage id; 0 where a key has none. Extended keys (sent with
// an E0 prefix) are listed under their base code, as the 128-entry key table holds.
constexpr std::array<unsigned char, 232> make_table() {
  std::array<unsigned char, 232> t{};
  const unsigned char letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  for (int i = 0; i < 26; ++i) t[static_cast<std::size_t>(A + i)] = letters[i];
  for (int i = 0; i < 10; ++i) t[static_cast<std::size_t>(N1 + i)] = static_cast<unsigned char>(0x02 + i);
  const std::pair<int, unsigned char> rest[] = {
      {40, 0x1C}, {41, 0x01}, {42, 0x0E}, {43, 0x0F}, {44, 0x39},  // Return Esc Bksp Tab Space
      {45, 0x0C}, {46, 0x0D}, {47, 0x1A}, {48, 0x1B}, {49, 0x2B},  // - = [ ] backslash
      {50, 0x2B}, {51, 0x27}, {52, 0x28}, {53, 0x29}, {54, 0x33},  // non-US # ; ' ` ,
      {55, 0x34}, {56, 0x35}, {57, 0x3A},                          // . / CapsLock
      {58, 0x3B}, {59, 0x3C}, {60, 0x3D}, {61, 0x3E}, {62, 0x3F},  // F1..F5
      {63, 0x40}, {64, 0x41}, {65, 0x42}, {66, 0x43}, {67, 0x44},  // F6..F10
      {68, 0x57}, {69, 0x58},                                      // F11 F12
      {70, 0x37}, {71, 0x46}, {72, 0x45},                          // PrtSc ScrLk Pause
      {73, 0x52}, {74, 0x47}, {75, 0x49}, {76, 0x53}, {77, 0x4F},  // Ins Home PgUp Del End
      {78, 0x51}, {79, 0x4D}, {80, 0x4B}, {81, 0x50}, {82, 0x48},  // PgDn Right Left Down Up
      {83, 0x45}, {84, 0x35}, {85, 0x37}, {86, 0x4A}, {87, 0x4E},  // NumLk KP/ KP* KP- KP+
      {88, 0x1C}, {89, 0x4F}, {90, 0x50}, {91, 0x51}, {92, 0x4B},  // KPEnter KP1..KP4
      {93, 0x4C}, {94, 0x4D}, {95, 0x47}, {96, 0x48}, {97, 0x49},  // KP5..KP9
      {98, 0x52}, {99, 0x53}, {100, 0x56}, {101, 0x5D}, {102, 0x5E},  // KP0 KP. <> Menu Power
      {103, 0x59},                                                 // KP=
      {104, 0x64}, {105, 0x65}, {106, 0x66}, {107, 0x67}, {108, 0x68}, {109, 0x69},  // F13..F18
      {110, 0x6A}, {111, 0x6B}, {112, 0x6C}, {113, 0x6D}, {114, 0x6E}, {115, 0x76},  // F19..F24
      {135, 0x73}, {136, 0x70}, {137, 0x7D}, {138, 0x79}, {139, 0x7B},  // international 1..5
      {224, 0x1D}, {225, 0x2A}, {226, 0x38}, {227, 0x5B},          // LCtrl LShift LAlt LGui
      {228, 0x1D}, {229, 0x36}, {230, 0x38}, {231, 0x5C},          // RCtrl RShift RAlt RGui
  };
  for (auto [hid, code] : rest) t[static_cast<std::size_t>(hid)] = code;
  return t;
}

constexpr auto SET1 = make_table();

// Unicode code points of code page 437 bytes 0x80..0xFF.
constexpr char32_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

bool is_special(int hid) {
  return (hid >= F1 && hid <= F9) || (hid >= INSERT && hid <= UP);
}

}  // namespace

int set1_from_hid(int hid_usage) {
  if (hid_usage < 0 || hid_usage >= static_cast<int>(SET1.size())) return 0;
  return SET1[static_cast<std::size_t>(hid_usage)];
}

std::string entry_from_key(const KeyPress& press) {
  if (press.alt) return {};  // system keys: nothing, and Alt+F4 is not a close request
  const int hid = press.hid_usage;
  if (is_special(hid)) return std::string{'\xff', static_cast<char>(set1_from_hid(hid))};
  switch (hid) {
    case ESCAPE: return "\x1b";
    case RETURN: case KP_ENTER: return "\r";
    case BACKSPACE: return "\b";
    case TAB: return "\t";
    default: break;
  }
  if (press.ctrl && hid >= A && hid <= Z) return std::string(1, static_cast<char>(hid - A + 1));
  return {};
}

std::string entry_from_text(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return std::string(1, static_cast<char>(cp));
  for (int i = 0; i < 128; ++i)
    if (CP437_HIGH[i] == cp) return std::string(1, static_cast<char>(0x80 + i));
  return {};
}
