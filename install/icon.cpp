// pelocades_icon: draws the program's icon, the game's own space-bar picture in yellow
// on blue with its faces filled, on the headless backend, at one scale per icon size, and writes
// each as a palette PNG:  pelocades_icon OUTDIR  gives OUTDIR/<size>/pelocades.png, and
// pelocades_icon --ico FILE  gives one Windows icon file of 16, 32, 64 and 256 pixels.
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
#include "png.h"

namespace {

struct IconSize {
  int pixels;         // the icon is pixels x pixels
  const char* scale;  // the draw-string scale command the key is drawn at
  float unit;         // pixels per unit at that scale
};

// The key is 104 units wide: at scale 2 it spans 209 pixels of a 256 icon, and so on.
// 512 and 192 are the sizes a web app manifest asks for.
constexpr IconSize SIZES[] = {{512, "S16", 4.0f}, {256, "S8", 2.0f}, {192, "S6", 1.5f},
                              {128, "S4", 1.0f},  {64, "S2", 0.5f}};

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

// A picture of a Windows .ico file: its size and its bytes (a whole PNG file, or a
// DIB: header, colours bottom-up, then the transparency mask).
struct IcoImage {
  int pixels;
  std::vector<std::uint8_t> data;
};

void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An n x n icon of palette indices as a 32-bit DIB, averaged down by `step` in each
// direction (so that 16 and 32 pixel icons come from the 64 pixel drawing).
IcoImage dib_image(const std::vector<std::uint8_t>& icon, int n, int step) {
  const int m = n / step;
  IcoImage image{m, {}};
  std::vector<std::uint8_t>& out = image.data;
  put_le(out, 40, 4);  // BITMAPINFOHEADER
  put_le(out, static_cast<std::uint32_t>(m), 4);
  put_le(out, static_cast<std::uint32_t>(2 * m), 4);  // colours and mask together
  put_le(out, 1, 2);
  put_le(out, 32, 2);
  for (int i = 0; i < 6; ++i) put_le(out, 0, 4);  // no compression, sizes and colours
  for (int y = m - 1; y >= 0; --y) {              // bottom-up, B G R A
    for (int x = 0; x < m; ++x) {
      int r = 0, g = 0, b = 0;
      for (int j = 0; j < step; ++j) {
        for (int i = 0; i < step; ++i) {
          const Rgb c =
              palette_rgb(icon[static_cast<std::size_t>(y * step + j) * n + x * step + i]);
          r += c.r;
          g += c.g;
          b += c.b;
        }
      }
      const int k = step * step;
      out.insert(out.end(), {static_cast<std::uint8_t>(b / k), static_cast<std::uint8_t>(g / k),
                             static_cast<std::uint8_t>(r / k), 255});
    }
  }
  const int mask_row = (m + 31) / 32 * 4;  // 1 bit a pixel, rows of whole 32-bit words
  out.insert(out.end(), static_cast<std::size_t>(mask_row) * m, 0);  // all opaque
  return image;
}

// A Windows .ico file: its header, one directory entry per picture, then the pictures.
std::vector<std::uint8_t> ico_file(const std::vector<IcoImage>& images) {
  std::vector<std::uint8_t> out;
  put_le(out, 0, 2);  // reserved
  put_le(out, 1, 2);  // an icon, not a cursor
  put_le(out, static_cast<std::uint32_t>(images.size()), 2);
  std::size_t offset = 6 + 16 * images.size();
  for (const IcoImage& image : images) {
    const auto side = static_cast<std::uint8_t>(image.pixels >= 256 ? 0 : image.pixels);  // 0: 256
    out.insert(out.end(), {side, side, 0, 0});  // no colour count: more than 256 colours
    put_le(out, 1, 2);                          // planes
    put_le(out, 32, 2);                         // bits per pixel
    put_le(out, static_cast<std::uint32_t>(image.data.size()), 4);
    put_le(out, static_cast<std::uint32_t>(offset), 4);
    offset += image.data.size();
  }
  for (const IcoImage& image : images) out.insert(out.end(), image.data.begin(), image.data.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool ico = argc == 3 && std::string(argv[1]) == "--ico";
  if (argc != 2 && !ico) {
    std::fprintf(stderr, "usage: pelocades_icon OUTDIR | pelocades_icon --ico FILE\n");
    return 2;
  }
  const png::Palette palette = png::make_palette(palette_rgb);
  if (ico) {
    // 16, 32 and 64 pixels as DIBs, which every Windows reads; 256 as PNG, which
    // Windows reads from Vista on and keeps the file small.
    std::vector<IcoImage> images;
    for (const IconSize& size : SIZES) {
      const std::vector<std::uint8_t> icon = draw_icon(size);
      if (size.pixels == 64) {
        for (int step : {4, 2, 1}) images.push_back(dib_image(icon, 64, step));
      } else if (size.pixels == 256) {
        images.push_back({256, png::encode_indexed(icon.data(), 256, 256, palette)});
      }
    }
    if (!png::write_file(argv[2], ico_file(images))) {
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
    if (!png::write_file(path,
                         png::encode_indexed(icon.data(), size.pixels, size.pixels, palette))) {
      std::fprintf(stderr, "pelocades_icon: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
