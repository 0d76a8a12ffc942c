// KeyboardEvent.code names to USB HID usage ids: a pure table with no browser types,
// so that tests can reach it. The names are those of the UI Events code list, which
// was drawn up from the HID usage table; the set-1 codes then come from the same
// tables as on the desktop (core::key_from_hid).
#pragma once

#include <string_view>

// The HID usage id of the key that KeyboardEvent.code names, or 0 for a name that is
// not in the table ("", "Unidentified", a media key, a name of a later standard).
int hid_from_dom_code(std::string_view code);

// For events that name no code (some synthetic ones, old browsers): the HID usage id
// of the key given by its legacy KeyboardEvent.keyCode, for the letters, the digits,
// Space, Esc, Enter, Backspace, Tab and the arrows; 0 for any other.
int hid_from_key_code(int key_code);
