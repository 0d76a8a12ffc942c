// pelocades_icon: draws the program's icon, the game's own space-bar picture in yellow
// on blue with its faces filled, on the headless backend, at one scale per icon size, and writes each as a
// palette PNG:  pelocades_icon OUTDIR  gives OUTDIR/<size>/pelocades.png, and
// pelocades_icon --ico FILE  gives one Windows icon file holding every size as PNG.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "artwork.h"
#include "draw_string.h"
#include "headless.h"
#include "palette.h"
#include "platform.h"
#include "png_writer.h"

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

// A Windows .ico file: its header, one directory entry per picture, then each picture
// as a whole PNG file (which Windows reads at every size since Vista).
std::vector<std::uint8_t> ico_file(const std::vector<std::pair<int, std::vector<std::uint8_t>>>& pngs) {
  std::vector<std::uint8_t> out;
  auto put16 = [&](unsigned v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto put32 = [&](std::size_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put16(0);  // reserved
  put16(1);  // an icon, not a cursor
  put16(static_cast<unsigned>(pngs.size()));
  std::size_t offset = 6 + 16 * pngs.size();
  for (const auto& [pixels, png] : pngs) {
    out.push_back(static_cast<std::uint8_t>(pixels >= 256 ? 0 : pixels));  // 0 means 256
    out.push_back(static_cast<std::uint8_t>(pixels >= 256 ? 0 : pixels));
    out.push_back(0);  // no colour count: more than 256 colours or a PNG
    out.push_back(0);
    put16(1);   // planes
    put16(32);  // bits per pixel as Windows shows it
    put32(png.size());
    put32(offset);
    offset += png.size();
  }
  for (const auto& entry : pngs) out.insert(out.end(), entry.second.begin(), entry.second.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool ico = argc == 3 && std::string(argv[1]) == "--ico";
  if (argc != 2 && !ico) {
    std::fprintf(stderr, "usage: pelocades_icon OUTDIR | pelocades_icon --ico FILE\n");
    return 2;
  }
  std::array<std::uint8_t, 768> palette{};
  for (int i = 0; i < 256; ++i) {
    const Rgb c = palette_rgb(i);
    palette[3 * i] = c.r;
    palette[3 * i + 1] = c.g;
    palette[3 * i + 2] = c.b;
  }
  if (ico) {
    std::vector<std::pair<int, std::vector<std::uint8_t>>> pngs;
    for (const IconSize& size : SIZES) {
      const std::vector<std::uint8_t> icon = draw_icon(size);
      pngs.emplace_back(size.pixels, png::encode_indexed(icon.data(), size.pixels, size.pixels, palette));
    }
    if (!png::write_file(argv[2], ico_file(pngs))) {
      std::fprintf(stderr, "pelocades_icon: cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  const std::string out = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  for (const IconSize& size : SIZES) {
    const std::string dir = out + "/" + std::to_string(size.pixels);
    std::filesystem::create_directories(dir, ec);
    const std::vector<std::uint8_t> icon = draw_icon(size);
    const std::string path = dir + "/pelocades.png";
    if (!png::write_file(path, png::encode_indexed(icon.data(), size.pixels, size.pixels, palette))) {
      std::fprintf(stderr, "pelocades_icon: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
