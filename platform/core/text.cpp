// Text output: an 80 x 30 grid of opaque 8 x 16 cells in the code page 437 VGA font.
#include <cstring>

#include "core.h"
#include "font.h"

using core::state;

namespace {

constexpr int CELL_W = 8;
constexpr int CELL_H = 16;

// [holder] Draws one opaque cell at the text cursor.
void put_cell(unsigned char ch) {
  core::State& s = state();
  const auto fg = static_cast<std::uint8_t>(s.foreground);
  const auto bg = static_cast<std::uint8_t>(s.background);
  const int x0 = (s.text_column - 1) * CELL_W;
  const int y0 = (s.text_row - 1) * CELL_H;
  const std::uint8_t* glyph = &VGA_FONT_8X16[ch * CELL_H];
  for (int r = 0; r < CELL_H; ++r) {
    std::uint8_t* row = &s.pixels[y0 + r][x0];
    bool changed = false;
    for (int c = 0; c < CELL_W; ++c) {
      const std::uint8_t v = (glyph[r] & (0x80 >> c)) ? fg : bg;
      changed |= row[c] != v;
      row[c] = v;
    }
    if (changed) core::mark_row(y0 + r);
  }
}

// [holder] Moves the screen up one text row and clears the last one.
void scroll_up() {
  core::State& s = state();
  std::memmove(s.pixels[0], s.pixels[CELL_H],
               sizeof(s.pixels[0]) * static_cast<std::size_t>(SCREEN_HEIGHT - CELL_H));
  std::memset(s.pixels[SCREEN_HEIGHT - CELL_H], s.background,
              sizeof(s.pixels[0]) * static_cast<std::size_t>(CELL_H));
  for (int y = 0; y < SCREEN_HEIGHT; ++y) core::mark_row(y);
}

// [holder] To column 1 of the next row, scrolling on the last row.
void line_break() {
  core::State& s = state();
  s.text_column = 1;
  if (s.text_row < TEXT_ROWS)
    ++s.text_row;
  else
    scroll_up();
}

}  // namespace

void locate_text(int row, int column) {
  std::lock_guard lk(screen_lock());
  core::State& s = state();
  s.text_row = row < 1 ? 1 : row > TEXT_ROWS ? TEXT_ROWS : row;
  s.text_column = column < 1 ? 1 : column > TEXT_COLUMNS ? TEXT_COLUMNS : column;
}

void print_text(std::string_view text) {
  std::lock_guard lk(screen_lock());
  core::State& s = state();
  if (!s.screen_open) return;
  for (const char c : text) {
    if (c == '\n') {
      line_break();
      continue;
    }
    // A character past the last column wraps to the next row first, so that exactly
    // 80 characters and a line break take one row.
    if (s.text_column > TEXT_COLUMNS) line_break();
    put_cell(static_cast<unsigned char>(c));
    ++s.text_column;
  }
}
