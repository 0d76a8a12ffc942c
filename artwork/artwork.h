// Every picture of the game screen as constant draw strings, and the four operations
// that put them on the screen through the draw-string interpreter.
//
// The artwork keeps no state. It leans on the interpreter's PenState twice: the scale
// the title screen leaves (4, one unit = 4 pixels) is the one the key figure and the
// digits are drawn at, and a draw string that does not start with an absolute move
// goes on from the pixel where the previous one left the pen.
#pragma once

#include <cstdint>
#include <string_view>

// ---- Tables ------------------------------------------------------------------------

// A letter of the title word; its strokes start at the top-left corner of a 6 x 14
// unit cell (48 x 112 pixels at scale 8).
struct TitleGlyph {
  char letter;
  std::string_view strokes;
};

inline constexpr std::string_view title_word = "PELOCADES";

// clang-format off
inline constexpr TitleGlyph title_glyphs[8] = {
    {'P', "BD14U14M+6,+4M-6,+4"},
    {'E', "BR6L6D7R5BL5D7R6"},
    {'L', "D14R6"},
    {'O', "BM+3,0M-3,+7M+3,+7M+3,-7M-3,-7"},
    {'C', "BR6M-6,+7M+6,+7"},
    {'A', "BD14M+3,-14M+3,+14M-6,-6"},
    {'D', "D14M+6,-7M-6,-7"},
    {'S', "BM+6,0M-6,+4M+6,+6M-6,+4"},
};
// clang-format on

// "SCORE" at scale 8 over x 4..76, y 4..20. The second string draws the E and must run
// right after the first, which leaves the pen at (60, 20).
inline constexpr std::string_view score_label[2] = {
    "BM4,4BR1L1M+1,+2L1BR3L1U2R1BR1R1D2L1U2BR2R1D1L1U1D2U1M+1,+1",
    "BR2L1U2R1BD1L1",
};

// "HIGH" at scale 8 over x 585..633, y 4..20.
inline constexpr std::string_view high_label =
    "BM585,4D2U1R1D1U2BR1D2BR2BU2L1D2R1U1BU1BR1D2U1R1U1D2";

// The space bar in perspective at scale 4, two strings each: the first places the pen
// absolutely, the second goes on from where the first left it. Both poses share the
// base and stay inside the box (100, 250)-(540, 350); pressing lowers the top face by
// 20 pixels.
inline constexpr std::string_view key_raised[2] = {
    "BM120,300M-2,+10M+104,0M-2,-10M-3,-6M+1,+8M+4,+8BM-4,-8M-96,0",
    "M-4,+8BM+4,-8M+1,-8M-3,+6BM+3,-6M+94,0",
};
inline constexpr std::string_view key_pressed[2] = {
    "BM120,300M-2,+10M+104,0M-2,-10M-3,-1M+1,+8M+4,+3BM-4,-3M-96,0",
    "M-4,+3BM+4,-3M+1,-8M-3,+1BM+3,-1M+94,0",
};

// One glyph per digit, from the top-left corner of a 2 x 4 unit cell (8 x 16 pixels at
// scale 4).
inline constexpr std::string_view digit_glyphs[10] = {
    "BR2D4L2U4R2M-2,+4",  // a box crossed by a diagonal
    "BR2D4",              // the right-hand edge only
    "R2D2L2D2R2",
    "R2D4L2BU2R2",
    "D2R2U2D4",
    "BR2L2D2R2D2L2",
    "D2R2D2L2U2",  // no top bar
    "R2D4",
    "R2D4L2U4BD2R2",
    "R2D4BU2L2U2",
};

// ---- Operations --------------------------------------------------------------------
// All of them draw in the current foreground colour and erase with boxes of colour 1,
// the game's background; none changes the foreground colour.

// The two instruction lines (text rows 28 and 29 from column 3), the title word at
// scale 8 with cell i at (56 + 60 i, 120), and the SCORE and HIGH labels. Leaves scale
// at 4 and the pen at the end of the HIGH label.
void draw_title_screen();

// Clears the box (100, 250)-(540, 350) and draws the key raised (pressed == 0) or
// pressed (any other value). Expects scale 4.
void draw_key_figure(int pressed);

// Clears the 101 x 17 box from (x, y) and, for a value above 0, draws ten digit cells
// 10 pixels apart: the value's eight lowest decimal digits with leading zeros, then two
// fixed zeros. A value of 0 or less leaves the box blank. Expects scale 4.
void draw_number(std::int32_t value, int x, int y);

// Moves the pen to the pixel (x, y) and draws digit d there; for d outside 0..9 only
// the pen moves. The move is written as "BM" x "," y, so a negative coordinate makes
// it a move relative to the pen, as the interpreter reads signed numbers.
void draw_digit(int d, int x, int y);
