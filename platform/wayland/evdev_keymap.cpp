// Linux key codes to set-1. The kernel's own numbering follows set 1 for the main
// block and the keypad, so only the keys after it need a table.
#include "evdev_keymap.h"

#include <array>
#include <utility>

namespace {

struct Entry {
  unsigned char code;
  bool extended;
};

constexpr std::array<Entry, 195> make_table() {
  std::array<Entry, 195> t{};
  for (int i = 1; i <= 83; ++i)
    t[static_cast<std::size_t>(i)] = {static_cast<unsigned char>(i), false};
  // clang-format off
  const std::pair<int, Entry> rest[] = {
      {86, {0x56, false}}, {87, {0x57, false}}, {88, {0x58, false}},  // <> F11 F12
      {89, {0x73, false}}, {92, {0x79, false}}, {93, {0x70, false}},  // Ro Henkan Katakana
      {94, {0x7B, false}}, {124, {0x7D, false}},                      // Muhenkan Yen
      {96, {0x1C, true}}, {97, {0x1D, true}}, {98, {0x35, true}},     // KPEnter RCtrl KP/
      {99, {0x37, true}}, {100, {0x38, true}},                        // Print RAlt
      {102, {0x47, true}}, {103, {0x48, true}}, {104, {0x49, true}},  // Home Up PgUp
      {105, {0x4B, true}}, {106, {0x4D, true}}, {107, {0x4F, true}},  // Left Right End
      {108, {0x50, true}}, {109, {0x51, true}}, {110, {0x52, true}},  // Down PgDn Insert
      {111, {0x53, true}}, {116, {0x5E, true}}, {117, {0x59, false}}, // Delete Power KP=
      {119, {0x45, false}},                                           // Pause
      {125, {0x5B, true}}, {126, {0x5C, true}}, {127, {0x5D, true}},  // LGui RGui Menu
      {183, {0x64, false}}, {184, {0x65, false}}, {185, {0x66, false}},  // F13..F15
      {186, {0x67, false}}, {187, {0x68, false}}, {188, {0x69, false}},  // F16..F18
      {189, {0x6A, false}}, {190, {0x6B, false}}, {191, {0x6C, false}},  // F19..F21
      {192, {0x6D, false}}, {193, {0x6E, false}}, {194, {0x76, false}},  // F22..F24
  };
  // clang-format on
  for (auto [evdev, entry] : rest) t[static_cast<std::size_t>(evdev)] = entry;
  return t;
}

constexpr auto TABLE = make_table();

}  // namespace

Set1Key set1_from_evdev(int evdev_code) {
  if (evdev_code <= 0 || evdev_code >= static_cast<int>(TABLE.size())) return {0, false};
  const Entry e = TABLE[static_cast<std::size_t>(evdev_code)];
  return {e.code, e.extended};
}
