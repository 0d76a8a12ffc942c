// USB HID usage ids to PC set-1 scan codes. What a key appends to the key buffer is
// decided in key_entries.cpp.
#include "keymap.h"

#include <array>
#include <utility>

namespace {

// HID usage ids of the first letter and the first digit.
constexpr int HID_A = 4, HID_1 = 30;

// The keys whose set-1 code comes with the E0 prefix, by HID usage id.
// clang-format off
constexpr int EXTENDED[] = {
    70,                              // Print Screen (E0 37)
    73, 74, 75, 76, 77, 78,          // Insert Home PgUp Delete End PgDn
    79, 80, 81, 82,                  // Right Left Down Up
    84, 88,                          // keypad / and Enter
    101, 102,                        // Menu, Power
    227, 228, 230, 231,              // left GUI, right Ctrl, right Alt, right GUI
};
// clang-format on

// Set-1 make codes by HID usage id; 0 where a key has none. Extended keys (sent with
// an E0 prefix) are listed under their base code, as the 128-entry key table holds.
constexpr std::array<unsigned char, 232> make_table() {
  std::array<unsigned char, 232> t{};
  for (int i = 0; i < 26; ++i)
    t[static_cast<std::size_t>(HID_A + i)] = core::SET1_LETTERS[static_cast<std::size_t>(i)];
  for (int i = 0; i < 10; ++i)
    t[static_cast<std::size_t>(HID_1 + i)] = static_cast<unsigned char>(0x02 + i);
  // clang-format off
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
  // clang-format on
  for (auto [hid, code] : rest) t[static_cast<std::size_t>(hid)] = code;
  return t;
}

constexpr auto SET1 = make_table();

}  // namespace

int set1_from_hid(int hid_usage) {
  if (hid_usage < 0 || hid_usage >= static_cast<int>(SET1.size())) return 0;
  return SET1[static_cast<std::size_t>(hid_usage)];
}

bool hid_is_extended(int hid_usage) {
  for (const int hid : EXTENDED)
    if (hid == hid_usage) return true;
  return false;
}
