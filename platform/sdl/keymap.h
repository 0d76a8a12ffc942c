// SDL scancodes (USB HID usage ids) to PC set-1 scan codes: pure tables with no SDL
// types, so that tests can reach them.
#pragma once

// The set-1 scan code of a key given by its USB HID usage id (which is what an SDL
// scancode is), or 0 when it has none. Extended keys (E0 prefix) give their base code.
int set1_from_hid(int hid_usage);

// Whether the key's set-1 code comes with the E0 prefix (the arrow and editing block,
// keypad Enter and /, right Ctrl and Alt, the GUI keys).
bool hid_is_extended(int hid_usage);
