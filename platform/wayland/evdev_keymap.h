// Linux input key codes (what wl_keyboard sends, evdev's KEY_*) to PC set-1 scan
// codes: a pure table with no Wayland types, so that tests can reach it.
#pragma once

struct Set1Key {
  int code;       // set-1 make code 1..127, or 0 when the key has none
  bool extended;  // sent with the E0 prefix
};

// Keys up to the keypad's full stop (83) and F11, F12 carry their set-1 codes as their
// Linux codes; the extended keys (the arrow and editing block, keypad Enter and /,
// right Ctrl and Alt, the logo keys) and the rest come from a table.
Set1Key set1_from_evdev(int evdev_code);
