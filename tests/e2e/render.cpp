// pelocades_render: draws game states on the headless backend with the game's own
// start-up steps and artwork, and writes what that backend presents as RGB pictures
// (through the VGA palette), for the end-to-end tests to compare with the real window.
//
// The command line is a script of steps, carried out in order:
//   start BEST       a fresh program: the start-up steps with BEST as the stored best
//   key POSE         draw_key_figure(POSE): 0 raised, 1 pressed
//   number V X Y     draw_number(V, X, Y)
//   write FILE       a refresh pass, then the presented screen as a binary PPM (P6)
//   check V          prints the score file's check word for V on a line of its own
// Example: the screen a moment into a hold of 1.2 s with no stored best score:
//   pelocades_render start 0 key 0 key 1 number 12 4 26 write hold.ppm
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "artwork.h"
#include "draw_string.h"
#include "game.h"
#include "headless.h"
#include "high_score.h"
#include "palette.h"
#include "platform.h"

namespace {

// The game's start-up, step for step, with the stored best score given instead of
// read from a file.
void start(std::int32_t best) {
  headless::reset();
  pen_state() = PenState{};
  init_platform(0, nullptr);
  set_window_title(WINDOW_TITLE);
  open_screen(SCREEN_WIDTH, SCREEN_HEIGHT, 8, true);
  set_colors(14, 1);
  clear_screen();
  draw_title_screen();
  draw_number(best, BEST_READOUT_X, BEST_READOUT_Y);
}

bool write_ppm(const std::string& path) {
  headless::refresh_pass();
  std::vector<unsigned char> rgb;
  rgb.reserve(static_cast<std::size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT * 3);
  const std::uint8_t* shown = headless::presented();
  for (int i = 0; i < SCREEN_WIDTH * SCREEN_HEIGHT; ++i) {
    const Rgb c = palette_rgb(shown[i]);
    rgb.insert(rgb.end(), {c.r, c.g, c.b});
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", SCREEN_WIDTH, SCREEN_HEIGHT);
  const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  return std::fclose(f) == 0 && ok;
}

// A whole decimal int32, or false.
bool parse_int(const char* text, std::int32_t& out) {
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

int usage(const char* why) {
  std::fprintf(
      stderr,
      "pelocades_render: %s\n"
      "usage: pelocades_render {start BEST | key POSE | number V X Y | write FILE | check V}...\n",
      why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool started = false;
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    const int needs = step == "number" ? 3 : 1;
    if (i + needs >= argc) return usage(("missing arguments to " + step).c_str());
    std::int32_t n[3] = {};
    if (step != "write") {
      for (int k = 0; k < needs; ++k) {
        if (!parse_int(argv[i + 1 + k], n[k])) return usage(("not a number after " + step).c_str());
      }
    }
    if (step == "start") {
      start(n[0]);
      started = true;
    } else if (step == "check") {
      std::printf("%d\n", digit_sum(n[0]));
    } else if (!started) {
      return usage("the first drawing step must be start");
    } else if (step == "key") {
      draw_key_figure(n[0]);
    } else if (step == "number") {
      draw_number(n[0], n[1], n[2]);
    } else if (step == "write") {
      if (!write_ppm(argv[i + 1]))
        return usage(("cannot write " + std::string(argv[i + 1])).c_str());
    } else {
      return usage(("unknown step " + step).c_str());
    }
    i += needs;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
