// The browser's KeyboardEvent.code names through the HID tables to set-1 codes.
#include <gtest/gtest.h>

#include "dom_codes.h"
#include "keymap.h"

namespace {

TEST(WebKeymapTest, KeyboardEventCodesMapToSetOneScanCodes) {
  // clang-format off
  const struct { const char* code; int set1; bool extended; } cases[] = {
      {"Space", 57, false},          {"Escape", 1, false},         {"KeyA", 0x1E, false},
      {"KeyZ", 0x2C, false},         {"KeyQ", 0x10, false},        {"Digit1", 2, false},
      {"Digit9", 10, false},         {"Digit0", 11, false},        {"Enter", 0x1C, false},
      {"NumpadEnter", 0x1C, true},   {"Backspace", 0x0E, false},   {"Tab", 0x0F, false},
      {"F1", 0x3B, false},           {"F10", 0x44, false},         {"F12", 0x58, false},
      {"ArrowUp", 0x48, true},       {"ArrowLeft", 0x4B, true},    {"ArrowRight", 0x4D, true},
      {"ArrowDown", 0x50, true},     {"Numpad8", 0x48, false},     {"Home", 0x47, true},
      {"PageDown", 0x51, true},      {"Insert", 0x52, true},       {"Delete", 0x53, true},
      {"NumpadDecimal", 0x53, false}, {"ControlLeft", 0x1D, false}, {"ControlRight", 0x1D, true},
      {"AltLeft", 0x38, false},      {"AltRight", 0x38, true},     {"ShiftLeft", 0x2A, false},
      {"ShiftRight", 0x36, false},   {"MetaLeft", 0x5B, true},     {"OSRight", 0x5C, true},
      {"NumpadDivide", 0x35, true},  {"Slash", 0x35, false},       {"Backquote", 0x29, false},
      {"IntlBackslash", 0x56, false}, {"IntlRo", 0x73, false},     {"ContextMenu", 0x5D, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    const int hid = hid_from_dom_code(c.code);
    EXPECT_EQ(core::key_from_hid(hid), (core::Key{c.set1, c.extended})) << c.code;
  }
}

// Zero is the result for no key. The match is exact in case and length: "Keya" and "space" differ
// only in case, "Key" lacks its letter, and "KeyAA" and "Digit10" run on too long.
TEST(WebKeymapTest, NamesOutsideTheTableHaveNoKey) {
  for (const char* code : {"", "Unidentified", "Key", "KeyAA", "Keya", "Digit", "Digit10", "F25",
                           "space", "AudioVolumeUp", "MediaPlayPause", "Zzz"}) {
    // The quotes keep the empty name visible in a failure message.
    EXPECT_EQ(hid_from_dom_code(code), 0) << '"' << code << '"';
  }
}

TEST(WebKeymapTest, LegacyKeyCodesOfTheCommonKeysMapWhenNoCodeIsGiven) {
  const struct {
    int key_code, set1;
    bool extended;
  } cases[] = {{32, 57, false},  {27, 1, false},     {13, 0x1C, false},  {8, 0x0E, false},
               {9, 0x0F, false}, {'A', 0x1E, false}, {'Z', 0x2C, false}, {'1', 2, false},
               {'0', 11, false}, {37, 0x4B, true},   {38, 0x48, true},   {39, 0x4D, true},
               {40, 0x50, true}, {0, 0, false},      {'a', 0, false},    {112, 0, false},
               {-1, 0, false}};
  for (const auto& c : cases) {
    const int hid = hid_from_key_code(c.key_code);
    EXPECT_EQ(core::key_from_hid(hid), (core::Key{c.set1, c.extended})) << c.key_code;
  }
}

}  // namespace
