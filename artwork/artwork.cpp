// The four drawing operations of the game screen: title screen, key figure, score
// readout and single digits, each a sequence of draw strings and platform calls.
#include "artwork.h"

#include <cassert>
#include <string>

#include "draw_string.h"
#include "platform.h"

namespace {

// Erasing paints the game's background, blue; the foreground stays as the game set it
// because fill_box takes its colour as an argument.
constexpr int ERASE_COLOUR = 1;

// Title word placement: letter i has its cell at (56 + 60 i, 120).
constexpr int TITLE_LEFT = 56;
constexpr int TITLE_PITCH = 60;
constexpr int TITLE_TOP = 120;

// A readout is ten 8-pixel-wide cells 10 pixels apart, 16 pixels high.
constexpr int READOUT_WIDTH = 100;
constexpr int READOUT_HEIGHT = 16;
constexpr int DIGIT_PITCH = 10;

// The interpreter reports how a run ended; the pictures are fixed and well formed,
// so the artwork has nothing to do with that report.
void run(std::string_view text) { static_cast<void>(run_draw_string(text)); }

std::string_view title_strokes(char letter) {
  for (const TitleGlyph& glyph : title_glyphs) {
    if (glyph.letter == letter) return glyph.strokes;
  }
  assert(false && "title letter without a glyph");
  return {};
}

// Coordinates are carried as 64-bit so that a position near the int range cannot
// overflow when the readout adds its cell offsets.
void place_digit(int d, std::int64_t x, std::int64_t y) {
  run("BM" + std::to_string(x) + "," + std::to_string(y));
  if (d >= 0 && d <= 9) run(digit_glyphs[d]);
}

}  // namespace

void draw_title_screen() {
  locate_text(28, 3);
  print_text("Instructions: Hold space\n");
  locate_text(29, 3);
  // The line break leaves the cursor on row 30, the last row, so nothing scrolls.
  print_text("<Esc> to exit\n");

  run("S32");
  for (std::size_t i = 0; i < title_word.size(); ++i) {
    const int left = TITLE_LEFT + TITLE_PITCH * static_cast<int>(i);
    std::string text = "BM" + std::to_string(left) + "," + std::to_string(TITLE_TOP);
    text += title_strokes(title_word[i]);
    run(text);
  }
  run(score_label[0]);
  run(score_label[1]);
  run(high_label);
  run("S16");
}

void draw_key_figure(int pressed) {
  fill_box(100, 250, 540, 350, ERASE_COLOUR);
  const std::string_view* pose = pressed != 0 ? key_pressed : key_raised;
  run(pose[0]);
  run(pose[1]);
}

void draw_number(std::int32_t value, int x, int y) {
  const std::int64_t left = x;
  const std::int64_t top = y;
  fill_box(static_cast<float>(left), static_cast<float>(top),
           static_cast<float>(left + READOUT_WIDTH), static_cast<float>(top + READOUT_HEIGHT),
           ERASE_COLOUR);
  if (value <= 0) return;

  // The last two cells always read 0, so the readout shows the value times 100.
  place_digit(0, left + 9 * DIGIT_PITCH, top);
  place_digit(0, left + 8 * DIGIT_PITCH, top);
  for (int i = 0; i < 8; ++i) {
    place_digit(value % 10, left + (7 - i) * DIGIT_PITCH, top);
    value /= 10;
  }
}

void draw_digit(int d, int x, int y) { place_digit(d, x, y); }
