// USB HID usage ids and Linux input codes to keys by set-1 code. What a key appends
// to the key buffer is decided in key_entries.cpp.
#include "keymap.h"

#include <array>
#include <utility>

namespace {

using core::Key;
namespace k = core::keys;

// A key of the main block or the keypad, without the prefix.
constexpr Key plain(int code) { return Key{code, false}; }

// HID usage ids of the first letter and the first digit.
constexpr int HID_A = 4, HID_1 = 30;

constexpr std::array<Key, 232> make_hid_table() {
  std::array<Key, 232> t{};
  for (int i = 0; i < 26; ++i)
    t[static_cast<std::size_t>(HID_A + i)] = plain(core::SET1_LETTERS[static_cast<std::size_t>(i)]);
  for (int i = 0; i < 10; ++i) t[static_cast<std::size_t>(HID_1 + i)] = plain(0x02 + i);
  // clang-format off
  const std::pair<int, Key> rest[] = {
      {40, k::ENTER}, {41, k::ESC}, {42, k::BACKSPACE}, {43, k::TAB}, {44, k::SPACE},
      {45, plain(0x0C)}, {46, plain(0x0D)}, {47, plain(0x1A)}, {48, plain(0x1B)},   // - = [ ]
      {49, plain(0x2B)}, {50, plain(0x2B)}, {51, plain(0x27)}, {52, plain(0x28)},   // \ # ; '
      {53, plain(0x29)}, {54, plain(0x33)}, {55, plain(0x34)}, {56, plain(0x35)},   // ` , . /
      {57, plain(0x3A)},                                                            // CapsLock
      {58, plain(0x3B)}, {59, plain(0x3C)}, {60, plain(0x3D)}, {61, plain(0x3E)},   // F1..F4
      {62, plain(0x3F)}, {63, plain(0x40)}, {64, plain(0x41)}, {65, plain(0x42)},   // F5..F8
      {66, plain(0x43)}, {67, k::F10}, {68, k::F11}, {69, k::F12},
      {70, k::PRINT_SCREEN}, {71, plain(0x46)}, {72, plain(0x45)},                  // ScrLk Pause
      {73, k::INSERT}, {74, k::HOME}, {75, k::PAGE_UP}, {76, k::DEL}, {77, k::END},
      {78, k::PAGE_DOWN}, {79, k::RIGHT}, {80, k::LEFT}, {81, k::DOWN}, {82, k::UP},
      {83, plain(0x45)}, {84, k::KEYPAD_SLASH}, {85, plain(0x37)}, {86, plain(0x4A)},  // NumLk KP* KP-
      {87, plain(0x4E)}, {88, k::KEYPAD_ENTER},                                     // KP+
      {89, plain(0x4F)}, {90, plain(0x50)}, {91, plain(0x51)}, {92, plain(0x4B)},   // KP1..KP4
      {93, plain(0x4C)}, {94, plain(0x4D)}, {95, plain(0x47)}, {96, plain(0x48)},   // KP5..KP8
      {97, plain(0x49)}, {98, plain(0x52)}, {99, plain(0x53)},                      // KP9 KP0 KP.
      {100, plain(0x56)}, {101, k::MENU}, {102, k::POWER}, {103, plain(0x59)},      // <> KP=
      {104, plain(0x64)}, {105, plain(0x65)}, {106, plain(0x66)}, {107, plain(0x67)},  // F13..F16
      {108, plain(0x68)}, {109, plain(0x69)}, {110, plain(0x6A)}, {111, plain(0x6B)},  // F17..F20
      {112, plain(0x6C)}, {113, plain(0x6D)}, {114, plain(0x6E)}, {115, plain(0x76)},  // F21..F24
      {135, plain(0x73)}, {136, plain(0x70)}, {137, plain(0x7D)}, {138, plain(0x79)},  // international
      {139, plain(0x7B)},
      {224, k::LEFT_CTRL}, {225, k::LEFT_SHIFT}, {226, k::LEFT_ALT}, {227, k::LEFT_GUI},
      {228, k::RIGHT_CTRL}, {229, k::RIGHT_SHIFT}, {230, k::RIGHT_ALT}, {231, k::RIGHT_GUI},
  };
  // clang-format on
  for (auto [hid, key] : rest) t[static_cast<std::size_t>(hid)] = key;
  return t;
}

// The kernel's numbering is set 1's for the main block and the keypad (1..83); the keys
// after it come from a table.
constexpr std::array<Key, 195> make_linux_table() {
  std::array<Key, 195> t{};
  for (int i = 1; i <= 83; ++i) t[static_cast<std::size_t>(i)] = plain(i);
  // clang-format off
  const std::pair<int, Key> rest[] = {
      {86, plain(0x56)}, {87, k::F11}, {88, k::F12},                                // <>
      {89, plain(0x73)}, {92, plain(0x79)}, {93, plain(0x70)}, {94, plain(0x7B)},   // Ro Henkan Katakana Muhenkan
      {124, plain(0x7D)},                                                           // Yen
      {96, k::KEYPAD_ENTER}, {97, k::RIGHT_CTRL}, {98, k::KEYPAD_SLASH},
      {99, k::PRINT_SCREEN}, {100, k::RIGHT_ALT},
      {102, k::HOME}, {103, k::UP}, {104, k::PAGE_UP}, {105, k::LEFT}, {106, k::RIGHT},
      {107, k::END}, {108, k::DOWN}, {109, k::PAGE_DOWN}, {110, k::INSERT}, {111, k::DEL},
      {116, k::POWER}, {117, plain(0x59)}, {119, plain(0x45)},                      // KP= Pause
      {125, k::LEFT_GUI}, {126, k::RIGHT_GUI}, {127, k::MENU},
      {183, plain(0x64)}, {184, plain(0x65)}, {185, plain(0x66)}, {186, plain(0x67)},  // F13..F16
      {187, plain(0x68)}, {188, plain(0x69)}, {189, plain(0x6A)}, {190, plain(0x6B)},  // F17..F20
      {191, plain(0x6C)}, {192, plain(0x6D)}, {193, plain(0x6E)}, {194, plain(0x76)},  // F21..F24
  };
  // clang-format on
  for (auto [code, key] : rest) t[static_cast<std::size_t>(code)] = key;
  return t;
}

constexpr auto HID = make_hid_table();
constexpr auto LINUX = make_linux_table();

template <std::size_t N>
Key look_up(const std::array<Key, N>& table, int index) {
  if (index < 0 || index >= static_cast<int>(N)) return Key{};
  return table[static_cast<std::size_t>(index)];
}

}  // namespace

namespace core {

Key key_from_hid(int hid_usage) { return look_up(HID, hid_usage); }

Key key_from_linux(int linux_code) { return look_up(LINUX, linux_code); }

int linux_from_key(Key key) {
  if (key.code <= 0) return 0;
  for (std::size_t i = 0; i < LINUX.size(); ++i)
    if (LINUX[i] == key) return static_cast<int>(i);
  return 0;
}

}  // namespace core
