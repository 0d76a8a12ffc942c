// A probe for the end-to-end tests on a real backend: the key table's entries for the
// set-1 codes that two keys share (Ctrl 29, Enter 28, Up and keypad 8 72), each shown
// as a box, yellow while the code reads as held and blue while not. Ends on the close
// button.
#include "platform.h"

int main(int argc, char** argv) {
  init_platform(argc, argv);
  set_window_title("Pelocades key probe");
  open_screen(SCREEN_WIDTH, SCREEN_HEIGHT, 8, true);
  set_colors(14, 1);
  clear_screen();
  constexpr int CODES[] = {0x1D, 0x1C, 0x48};
  int shown[3] = {-1, -1, -1};
  for (;;) {
    for (int i = 0; i < 3; ++i) {
      const int down = key_down(CODES[i]) ? 1 : 0;
      if (down == shown[i]) continue;
      shown[i] = down;
      const float x = 20.0f + 100.0f * static_cast<float>(i);
      fill_box(x, 20, x + 79, 99, down ? 14 : 1);
    }
    if (read_key() == CLOSE_ENTRY) break;
    sleep_ms(5);
  }
  end_program(0);
}
