// KeyboardEvent.code names to USB HID usage ids.
#include "dom_codes.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// Turns the browser's name or legacy number for a key into a HID usage id, with 0 for a key it
// does not know. Names of letters and digits are computed from their last character, and other
// names are found by binary search in a table whose order is checked at compile time. Legacy
// numbers take a separate path that never touches the table.
struct Name {
  std::string_view code;
  unsigned char hid;
};

// Every name with a set-1 code, sorted by name for a binary search. Letters and digits
// are worked out in hid_from_dom_code.
// clang-format off
constexpr Name NAMES[] = {
    {"AltLeft", 226},        {"AltRight", 230},       {"ArrowDown", 81},
    {"ArrowLeft", 80},       {"ArrowRight", 79},      {"ArrowUp", 82},
    {"Backquote", 53},       {"Backslash", 49},       {"Backspace", 42},
    {"BracketLeft", 47},     {"BracketRight", 48},    {"CapsLock", 57},
    {"Comma", 54},           {"ContextMenu", 101},    {"ControlLeft", 224},
    {"ControlRight", 228},   {"Convert", 138},        {"Delete", 76},
    {"End", 77},             {"Enter", 40},           {"Equal", 46},
    {"Escape", 41},          {"F1", 58},              {"F10", 67},
    {"F11", 68},             {"F12", 69},             {"F13", 104},
    {"F14", 105},            {"F15", 106},            {"F16", 107},
    {"F17", 108},            {"F18", 109},            {"F19", 110},
    {"F2", 59},              {"F20", 111},            {"F21", 112},
    {"F22", 113},            {"F23", 114},            {"F24", 115},
    {"F3", 60},              {"F4", 61},              {"F5", 62},
    {"F6", 63},              {"F7", 64},              {"F8", 65},
    {"F9", 66},              {"Home", 74},            {"Insert", 73},
    {"IntlBackslash", 100},  {"IntlRo", 135},         {"IntlYen", 137},
    {"KanaMode", 136},       {"MetaLeft", 227},       {"MetaRight", 231},
    {"Minus", 45},           {"NonConvert", 139},     {"NumLock", 83},
    {"Numpad0", 98},         {"Numpad1", 89},         {"Numpad2", 90},
    {"Numpad3", 91},         {"Numpad4", 92},         {"Numpad5", 93},
    {"Numpad6", 94},         {"Numpad7", 95},         {"Numpad8", 96},
    {"Numpad9", 97},         {"NumpadAdd", 87},       {"NumpadDecimal", 99},
    {"NumpadDivide", 84},    {"NumpadEnter", 88},     {"NumpadEqual", 103},
    {"NumpadMultiply", 85},  {"NumpadSubtract", 86},  {"OSLeft", 227},
    {"OSRight", 231},        {"PageDown", 78},        {"PageUp", 75},
    {"Pause", 72},           {"Period", 55},          {"Power", 102},
    {"PrintScreen", 70},     {"Quote", 52},           {"ScrollLock", 71},
    {"Semicolon", 51},       {"ShiftLeft", 225},      {"ShiftRight", 229},
    {"Slash", 56},           {"Space", 44},           {"Tab", 43},
};
// clang-format on

constexpr bool sorted() {
  // The strict comparison rejects duplicates as well as wrong order. Names compare character by
  // character, not by number, so F10 to F19 stand between F1 and F2.
  for (std::size_t i = 1; i < std::size(NAMES); ++i)
    if (!(NAMES[i - 1].code < NAMES[i].code)) return false;
  return true;
}
static_assert(sorted(), "NAMES must stay sorted for the binary search");

}  // namespace

int hid_from_dom_code(std::string_view code) {
  // "KeyA".."KeyZ" and "Digit0".."Digit9"; HID has A at 4 and 1..9, 0 from 30.
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return 4 + (code[3] - 'A');
  // HID puts 0 after 9, so it needs its own case: Digit7 gives 30 + 6 = 36, Digit0 gives 39.
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return code[5] == '0' ? 39 : 30 + (code[5] - '1');
  // Finds the first name not less than code, which may be a different name or the end of the
  // table.
  const auto it = std::lower_bound(std::begin(NAMES), std::end(NAMES), code,
                                   [](const Name& n, std::string_view c) { return n.code < c; });
  // The end must be ruled out before the name is read. Unidentified sorts after Tab, the last
  // name, and reaches the end; F25 lands on F3 and fails the comparison. Both give 0.
  return it != std::end(NAMES) && it->code == code ? it->hid : 0;
}

int hid_from_key_code(int key_code) {
  // Legacy codes for letters are the capitals' character codes whether or not Shift is held, so 65
  // gives 4 and 90 gives 29. Lowercase character codes are not letters here: 97 gives 0.
  if (key_code >= 'A' && key_code <= 'Z') return 4 + (key_code - 'A');
  if (key_code >= '1' && key_code <= '9') return 30 + (key_code - '1');
  // The arrows are listed singly because the two orders differ: legacy codes run left, up, right,
  // down from 37, while HID runs right, left, down, up from 79.
  switch (key_code) {
    case '0': return 39;
    case 13: return 40;  // Enter
    case 27: return 41;  // Esc
    case 8: return 42;   // Backspace
    case 9: return 43;   // Tab
    case 32: return 44;  // Space
    case 37: return 80;  // left
    case 38: return 82;  // up
    case 39: return 79;  // right
    case 40: return 81;  // down
    default: return 0;
  }
}
