// pelocades_icon: draws the program's icon, the game's own space-bar picture in yellow
// on blue with its faces filled, on the headless backend, at one scale per icon size, and writes each as a
// palette PNG:  pelocades_icon OUTDIR  gives OUTDIR/<size>/pelocades.png.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "artwork.h"
#include "draw_string.h"
#include "headless.h"
#include "palette.h"
#include "platform.h"
#include "png.h"

namespace {

struct IconSize {
  int pixels;         // the icon is pixels x pixels
  const char* scale;  // the draw-string scale command the key is drawn at
  float unit;         // pixels per unit at that scale
};

// The key is 104 units wide: at scale 2 it spans 209 pixels of a 256 icon, and so on.
constexpr IconSize SIZES[] = {{256, "S8", 2.0f}, {128, "S4", 1.0f}, {64, "S2", 0.5f}};

constexpr int BACKGROUND = 1;  // blue
constexpr int FRONT = 6;       // brown

// The key drawn as the game draws it, then the square of the given size centred on it.
std::vector<std::uint8_t> draw_icon(const IconSize& size) {
  headless::reset();
  pen_state() = PenState{};
  headless::open_default_screen();
  set_colors(14, BACKGROUND);
  clear_screen();
  run_draw_string(size.scale);
  draw_key_figure(0);
  // Solid faces read better than thin lines at icon sizes: the top face filled in the
  // drawing colour, the front face in brown. The key starts at (120, 300); at u pixels
  // a unit its top face is centred 50 units right of that and 2 up, its front face 50
  // right and 6 down.
  const float u = size.unit;
  flood_fill(120 + 50 * u, 300 - 2 * u, 14, 14);
  flood_fill(120 + 50 * u, 300 + 6 * u, FRONT, 14);

  const std::uint8_t* screen = headless::screen();
  int x0 = SCREEN_WIDTH, y0 = SCREEN_HEIGHT, x1 = -1, y1 = -1;
  for (int y = 0; y < SCREEN_HEIGHT; ++y) {
    for (int x = 0; x < SCREEN_WIDTH; ++x) {
      if (screen[y * SCREEN_WIDTH + x] == BACKGROUND) continue;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      if (y > y1) y1 = y;
    }
  }
  std::vector<std::uint8_t> icon(static_cast<std::size_t>(size.pixels) * size.pixels, BACKGROUND);
  if (x1 < 0) return icon;
  const int left = (x0 + x1 + 1) / 2 - size.pixels / 2;
  const int top = (y0 + y1 + 1) / 2 - size.pixels / 2;
  for (int y = 0; y < size.pixels; ++y) {
    for (int x = 0; x < size.pixels; ++x) {
      const int sx = left + x, sy = top + y;
      if (sx < 0 || sy < 0 || sx >= SCREEN_WIDTH || sy >= SCREEN_HEIGHT) continue;
      icon[static_cast<std::size_t>(y) * size.pixels + x] = screen[sy * SCREEN_WIDTH + sx];
    }
  }
  return icon;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pelocades_icon OUTDIR\n");
    return 2;
  }
  const png::Palette palette = png::make_palette(palette_rgb);
  const std::string out = argv[1];
  mkdir(out.c_str(), 0755);
  for (const IconSize& size : SIZES) {
    const std::string dir = out + "/" + std::to_string(size.pixels);
    mkdir(dir.c_str(), 0755);
    const std::vector<std::uint8_t> icon = draw_icon(size);
    const std::string path = dir + "/pelocades.png";
    if (!png::write_file(path, png::encode_indexed(icon.data(), size.pixels, size.pixels, palette))) {
      std::fprintf(stderr, "pelocades_icon: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
