// A probe for the end-to-end tests on a real backend: what the core makes of the
// system's keys, as lines on standard output (on the page, the console and
// Module.probeLines), written as they change:
//   keys 1d 39   the set-1 codes the key table reads as held, in hex ("keys" for none)
//   entry ff48   a key-buffer entry, its bytes in hex, oldest first
// Every entry appended before the key table took a change is written before the keys
// line that shows it, so a test that presses a key it watches for in the table knows
// that every entry its earlier keys made has been written by then.
// It also shows the key table's entries for the codes that two keys share (Ctrl 29,
// Enter 28, Up and keypad 8 72) as boxes, yellow while the code reads as held and blue
// while not. Ends on the close entry.
#include <cstdio>
#include <string>

#include "platform.h"

namespace {

struct Table {
  bool down[128] = {};
  bool operator==(const Table&) const = default;
};

Table read_table() {
  Table t;
  for (int code = 0; code < 128; ++code) t.down[code] = key_down(code);
  return t;
}

void write_keys(const Table& t) {
  std::string line = "keys";
  char hex[4];
  for (int code = 0; code < 128; ++code) {
    if (!t.down[code]) continue;
    std::snprintf(hex, sizeof hex, " %02x", code);
    line += hex;
  }
  std::puts(line.c_str());
}

void write_entry(const std::string& entry) {
  std::string line = "entry ";
  char hex[3];
  for (const char c : entry) {
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
    line += hex;
  }
  std::puts(line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  init_platform(argc, argv);
  set_window_title("Pelocades key probe");
  open_screen(SCREEN_WIDTH, SCREEN_HEIGHT, 8, true);
  set_colors(14, 1);
  clear_screen();
  constexpr int BOXES[] = {0x1D, 0x1C, 0x48};
  int shown[3] = {-1, -1, -1};
  Table written;
  bool first = true;
  for (;;) {
    // The table is read one code at a time while the passes go on: it counts only when
    // a second reading, begun after the first ended, gives the same. The entries are
    // taken between the two, after every entry of the passes the first reading saw.
    const Table before = read_table();
    bool closed = false, wrote = false;
    for (std::string e = read_key(); !e.empty(); e = read_key()) {
      write_entry(e);
      closed = closed || e == CLOSE_ENTRY;
      wrote = true;
    }
    const Table now = read_table();
    if (now == before && (first || !(now == written))) {
      write_keys(now);
      written = now;
      first = false;
      wrote = true;
    }
    if (wrote) std::fflush(stdout);
    if (closed) break;
    for (int i = 0; i < 3; ++i) {
      const int down = written.down[BOXES[i]] ? 1 : 0;
      if (down == shown[i]) continue;
      shown[i] = down;
      const float x = 20.0f + 100.0f * static_cast<float>(i);
      fill_box(x, 20, x + 79, 99, down ? 14 : 1);
    }
    sleep_ms(5);
  }
  end_program(0);
}
