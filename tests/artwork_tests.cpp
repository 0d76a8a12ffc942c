// Tests of the screen artwork on the headless screen. Each picture is compared pixel
// for pixel with a reference raster built without the draw-string interpreter: stroke
// lists worked out by hand from the pictures, a Bresenham line of the tests' own, and
// the font bytes read from the data file.
#include "artwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "draw_string.h"
#include "headless.h"
#include "palette.h"
#include "platform.h"
#include "png.h"
#include "test_support.h"

namespace {

constexpr std::uint8_t YELLOW = 14;  // the game's foreground
constexpr std::uint8_t BLUE = 1;     // the game's background and erase colour
constexpr std::uint8_t JUNK = 9;     // something for the erase boxes to wipe

struct Segment {
  int x1, y1, x2, y2;
};

struct Box {
  int x0, y0, x1, y1;  // inclusive
  bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "(" << b.x0 << ", " << b.y0 << ")-(" << b.x1 << ", " << b.y1 << ")";
}

// ---- Hand-worked strokes -------------------------------------------------------------
// Pixel offsets from the top-left corner of each letter's cell at scale 8 (one unit is
// 8 pixels), in drawing order and direction, since a slanted Bresenham line depends on
// its direction.
struct LetterStrokes {
  char letter;
  std::vector<Segment> strokes;
};

const std::vector<LetterStrokes>& title_strokes() {
  // clang-format off
  static const std::vector<LetterStrokes> table = {
      {'P', {{0, 112, 0, 0}, {0, 0, 48, 32}, {48, 32, 0, 64}}},
      {'E', {{48, 0, 0, 0}, {0, 0, 0, 56}, {0, 56, 40, 56}, {0, 56, 0, 112}, {0, 112, 48, 112}}},
      {'L', {{0, 0, 0, 112}, {0, 112, 48, 112}}},
      {'O', {{24, 0, 0, 56}, {0, 56, 24, 112}, {24, 112, 48, 56}, {48, 56, 24, 0}}},
      {'C', {{48, 0, 0, 56}, {0, 56, 48, 112}}},
      {'A', {{0, 112, 24, 0}, {24, 0, 48, 112}, {48, 112, 0, 64}}},
      {'D', {{0, 0, 0, 112}, {0, 112, 48, 56}, {48, 56, 0, 0}}},
      {'S', {{48, 0, 0, 32}, {0, 32, 48, 80}, {48, 80, 0, 112}}},
  };
  // clang-format on
  return table;
}

// SCORE, absolute pixels; the E is what the second string draws from the pen (60, 20).
// clang-format off
const std::vector<Segment> SCORE_FIRST = {
    {12, 4, 4, 4},   {4, 4, 12, 20},  {12, 20, 4, 20},                                 // S
    {28, 20, 20, 20}, {20, 20, 20, 4}, {20, 4, 28, 4},                                 // C
    {36, 4, 44, 4},  {44, 4, 44, 20}, {44, 20, 36, 20}, {36, 20, 36, 4},               // O
    {52, 4, 60, 4},  {60, 4, 60, 12}, {60, 12, 52, 12}, {52, 4, 52, 20}, {52, 12, 60, 20},  // R
};
// clang-format on
const std::vector<Segment> SCORE_E = {
    {76, 20, 68, 20}, {68, 20, 68, 4}, {68, 4, 76, 4}, {76, 12, 68, 12}};

// clang-format off
const std::vector<Segment> HIGH = {
    {585, 4, 585, 20}, {585, 12, 593, 12}, {593, 4, 593, 20},  // H
    {601, 4, 601, 20},                                         // I
    {617, 4, 609, 4},  {609, 4, 609, 20},  {609, 20, 617, 20}, {617, 20, 617, 12},  // G
    {625, 4, 625, 20}, {625, 12, 633, 12}, {633, 4, 633, 20},  // H
};
// clang-format on

// The key's eleven segments; top is the back edge's y, front the front edge's.
std::vector<Segment> key_segments(bool pressed) {
  const int top = pressed ? 296 : 276;
  const int front = pressed ? 328 : 308;
  return {
      {120, 300, 112, 340},     {112, 340, 528, 340},   {528, 340, 520, 300},    // base
      {520, 300, 508, top},     {508, top, 512, front}, {512, front, 528, 340},  // right side
      {512, front, 128, front}, {128, front, 112, 340},                          // front edge
      {128, front, 132, top},   {132, top, 120, 300},                            // left side
      {132, top, 508, top},                                                      // back edge
  };
}
const std::vector<Segment> KEY_BASE = {
    {120, 300, 112, 340}, {112, 340, 528, 340}, {528, 340, 520, 300}};

// Digit strokes as pixel offsets in the 8 x 16 cell at scale 4, and the number of
// pixels each digit sets, counted by hand (shared corners counted once).
struct DigitStrokes {
  std::vector<Segment> strokes;
  int pixel_count;
};

const std::vector<DigitStrokes>& digit_strokes() {
  // clang-format off
  static const std::vector<DigitStrokes> table = {
      // Box perimeter 48; the diagonal adds 14, its pixel at (0, 15) lies on the box.
      {{{8, 0, 8, 16}, {8, 16, 0, 16}, {0, 16, 0, 0}, {0, 0, 8, 0}, {8, 0, 0, 16}}, 62},
      {{{8, 0, 8, 16}}, 17},
      {{{0, 0, 8, 0}, {8, 0, 8, 8}, {8, 8, 0, 8}, {0, 8, 0, 16}, {0, 16, 8, 16}}, 41},
      {{{0, 0, 8, 0}, {8, 0, 8, 16}, {8, 16, 0, 16}, {0, 8, 8, 8}}, 41},
      {{{0, 0, 0, 8}, {0, 8, 8, 8}, {8, 8, 8, 0}, {8, 0, 8, 16}}, 33},
      {{{8, 0, 0, 0}, {0, 0, 0, 8}, {0, 8, 8, 8}, {8, 8, 8, 16}, {8, 16, 0, 16}}, 41},
      {{{0, 0, 0, 8}, {0, 8, 8, 8}, {8, 8, 8, 16}, {8, 16, 0, 16}, {0, 16, 0, 8}}, 40},
      {{{0, 0, 8, 0}, {8, 0, 8, 16}}, 25},
      {{{0, 0, 8, 0}, {8, 0, 8, 16}, {8, 16, 0, 16}, {0, 16, 0, 0}, {0, 8, 8, 8}}, 55},
      {{{0, 0, 8, 0}, {8, 0, 8, 16}, {8, 8, 0, 8}, {0, 8, 0, 0}}, 40},
  };
  // clang-format on
  return table;
}

// ---- Reference raster ----------------------------------------------------------------

const std::vector<std::uint8_t>& font_file() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream in(std::string(PELOCADES_DATA_DIR) + "/vga-font-8x16.bin", std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

class Raster {
 public:
  explicit Raster(std::uint8_t fill = BLUE)
      : pixels_(static_cast<std::size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT, fill) {}

  std::uint8_t at(int x, int y) const { return pixels_[index(x, y)]; }
  void set(int x, int y, std::uint8_t c) {
    if (x >= 0 && x < SCREEN_WIDTH && y >= 0 && y < SCREEN_HEIGHT) pixels_[index(x, y)] = c;
  }

  void box(int x0, int y0, int x1, int y1, std::uint8_t c) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) set(x, y, c);
  }

  // Bresenham from the first point to the second, both ends set: the longer axis
  // (x on a tie) steps every pixel; the error term starts at 2 minor - major, and when
  // it is 0 or more after a pixel, the other axis steps and it loses 2 major; then it
  // gains 2 minor.
  void line(const Segment& s, int dx, int dy, std::uint8_t c) {
    int x = s.x1 + dx, y = s.y1 + dy;
    const int ex = std::abs(s.x2 - s.x1), ey = std::abs(s.y2 - s.y1);
    const int sx = s.x2 > s.x1 ? 1 : (s.x2 < s.x1 ? -1 : 0);
    const int sy = s.y2 > s.y1 ? 1 : (s.y2 < s.y1 ? -1 : 0);
    const bool x_major = ex >= ey;
    const int major = x_major ? ex : ey, minor = x_major ? ey : ex;
    int err = 2 * minor - major;
    for (int i = 0; i <= major; ++i) {
      set(x, y, c);
      if (err >= 0) {
        (x_major ? y : x) += x_major ? sy : sx;
        err -= 2 * major;
      }
      err += 2 * minor;
      (x_major ? x : y) += x_major ? sx : sy;
    }
  }

  void lines(const std::vector<Segment>& segments, int dx = 0, int dy = 0,
             std::uint8_t c = YELLOW) {
    for (const Segment& s : segments) line(s, dx, dy, c);
  }

  // Opaque 8 x 16 text cells from (row, column), counted from 1.
  void text(int row, int column, std::string_view s, std::uint8_t fg = YELLOW,
            std::uint8_t bg = BLUE) {
    const std::vector<std::uint8_t>& font = font_file();
    for (std::size_t i = 0; i < s.size(); ++i) {
      const int left = (column - 1 + static_cast<int>(i)) * 8, top = (row - 1) * 16;
      const std::size_t glyph = static_cast<unsigned char>(s[i]) * std::size_t{16};
      for (int r = 0; r < 16; ++r)
        for (int b = 0; b < 8; ++b)
          set(left + b, top + r,
              (font.at(glyph + static_cast<std::size_t>(r)) & (0x80 >> b)) ? fg : bg);
    }
  }

  // The pictures as the artwork should draw them.
  void title_screen() {
    text(28, 3, "Instructions: Hold space");
    text(29, 3, "<Esc> to exit");
    for (std::size_t i = 0; i < title_word.size(); ++i) {
      for (const LetterStrokes& l : title_strokes())
        if (l.letter == title_word[i]) lines(l.strokes, 56 + 60 * static_cast<int>(i), 120);
    }
    lines(SCORE_FIRST);
    lines(SCORE_E);
    lines(HIGH);
  }
  void key(bool pressed) {
    box(100, 250, 540, 350, BLUE);
    lines(key_segments(pressed));
  }
  void digit(int d, int x, int y) {
    lines(digit_strokes().at(static_cast<std::size_t>(d)).strokes, x, y);
  }
  // `shown` is the ten characters the readout should show, or "" for a blank box.
  void readout(std::string_view shown, int x, int y) {
    box(x, y, x + 100, y + 16, BLUE);
    for (std::size_t i = 0; i < shown.size(); ++i)
      digit(shown[i] - '0', x + 10 * static_cast<int>(i), y);
  }

 private:
  static std::size_t index(int x, int y) {
    return static_cast<std::size_t>(y) * SCREEN_WIDTH + static_cast<std::size_t>(x);
  }
  std::vector<std::uint8_t> pixels_;
};

// ---- Reading the headless screen -------------------------------------------------------

// Every pixel of the region compared; the first few differences are listed.
::testing::AssertionResult screen_matches(const Raster& want, Box region = {0, 0, 639, 479}) {
  int differences = 0;
  std::string listed;
  for (int y = region.y0; y <= region.y1; ++y) {
    for (int x = region.x0; x <= region.x1; ++x) {
      const int got = headless::pixel(x, y), expected = want.at(x, y);
      if (got == expected) continue;
      if (++differences <= 10) {
        listed += " (" + std::to_string(x) + ", " + std::to_string(y) +
                  "): " + std::to_string(got) + " not " + std::to_string(expected) + ";";
      }
    }
  }
  if (differences == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differences << " pixels differ:" << listed;
}

int count_pixels(std::uint8_t colour, Box region = {0, 0, 639, 479}) {
  int n = 0;
  for (int y = region.y0; y <= region.y1; ++y)
    for (int x = region.x0; x <= region.x1; ++x) n += headless::pixel(x, y) == colour;
  return n;
}

// The smallest box holding every pixel of the colour inside the region.
Box bounds_of(std::uint8_t colour, Box region) {
  Box b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  for (int y = region.y0; y <= region.y1; ++y) {
    for (int x = region.x0; x <= region.x1; ++x) {
      if (headless::pixel(x, y) != colour) continue;
      b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
    }
  }
  return b;
}

PenPosition pen_now() {
  std::lock_guard<ScreenLock> hold(screen_lock());
  return get_pen();
}

int foreground_now() {
  std::lock_guard<ScreenLock> hold(screen_lock());
  return foreground_color();
}

// The game's start: a fresh screen, yellow on blue, cleared (pen at the centre), and the
// interpreter's pen state as at program start.
void fresh_screen() {
  headless::reset();
  headless::open_default_screen();
  set_colors(YELLOW, BLUE);
  clear_screen();
  pen_state() = PenState{};
}

class ArtworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(font_file().size(), 4096u) << "font file missing under " << PELOCADES_DATA_DIR;
    fresh_screen();
  }
};

// ---- The start-up screen -------------------------------------------------------------

TEST_F(ArtworkTest, StartUpScreenMatchesTheReferenceEverywhere) {
  struct Case {
    const char* name;
    std::int32_t best;
    const char* shown;
  };
  const Case cases[] = {{"no best score", 0, ""}, {"best score 4711", 4711, "0000471100"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_screen();
    // What the game draws before and in its first pass.
    draw_title_screen();
    draw_number(c.best, 536, 26);
    draw_key_figure(0);

    Raster want;
    want.title_screen();
    want.readout(c.shown, 536, 26);
    want.key(false);
    EXPECT_TRUE(screen_matches(want));
  }
}

TEST_F(ArtworkTest, TitleWordFillsItsNineCells) {
  draw_title_screen();
  const Box title_band{0, 40, 639, 400};
  EXPECT_EQ(bounds_of(YELLOW, title_band), (Box{56, 120, 584, 232}));
  // Each letter reaches all four sides of its 48 x 112 cell; the windows are wider than
  // the cells but narrower than the 12-pixel gaps, so a misplaced letter shows.
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(std::string("letter ") + title_word[static_cast<std::size_t>(i)]);
    const int left = 56 + 60 * i;
    EXPECT_EQ(bounds_of(YELLOW, {left - 5, 40, left + 53, 400}), (Box{left, 120, left + 48, 232}));
  }
}

TEST_F(ArtworkTest, TitleScreenLeavesScaleFour) {
  draw_title_screen();
  EXPECT_EQ(pen_state().scale, 4.0f);
  EXPECT_EQ(pen_state().angle, 0.0f);

  // "R1" at scale 4 sets five pixels in a row and nothing else.
  Raster want;
  want.title_screen();
  want.line({300, 300, 304, 300}, 0, 0, YELLOW);
  static_cast<void>(run_draw_string("BM300,300R1"));
  EXPECT_TRUE(screen_matches(want));
}

TEST_F(ArtworkTest, InstructionLinesMatchTheFont) {
  draw_title_screen();
  Raster want;
  want.text(28, 3, "Instructions: Hold space");
  want.text(29, 3, "<Esc> to exit");
  // Rows 27 to 30 in full: the two lines start at (16, 432) and (16, 448), the cells
  // around them stay background, and nothing scrolled.
  EXPECT_TRUE(screen_matches(want, {0, 416, 639, 479}));
}

TEST_F(ArtworkTest, ScoreLabelIsTwoStringsJoinedAtThePen) {
  // The labels are drawn at scale 8.
  static_cast<void>(run_draw_string("S32"));
  static_cast<void>(run_draw_string(score_label[0]));
  const PenPosition pen = pen_now();
  EXPECT_EQ(pen.x, 60.0f);
  EXPECT_EQ(pen.y, 20.0f);
  static_cast<void>(run_draw_string(score_label[1]));
  Raster want;
  want.lines(SCORE_FIRST);
  want.lines(SCORE_E);
  EXPECT_TRUE(screen_matches(want));
  EXPECT_EQ(bounds_of(YELLOW, {0, 0, 639, 479}), (Box{4, 4, 76, 20}));
}

TEST_F(ArtworkTest, SecondScoreStringAloneDrawsTheEFromWhereverThePenIs) {
  static_cast<void>(run_draw_string("S32BM200,100"));
  static_cast<void>(run_draw_string(score_label[1]));
  Raster want;
  want.lines(SCORE_E, 200 - 60, 100 - 20);
  EXPECT_TRUE(screen_matches(want));
}

TEST_F(ArtworkTest, HighLabelCoversItsCorner) {
  static_cast<void>(run_draw_string("S32"));
  static_cast<void>(run_draw_string(high_label));
  Raster want;
  want.lines(HIGH);
  EXPECT_TRUE(screen_matches(want));
  EXPECT_EQ(bounds_of(YELLOW, {0, 0, 639, 479}), (Box{585, 4, 633, 20}));
}

// ---- The key figure ------------------------------------------------------------------

TEST_F(ArtworkTest, KeyPosesAreTheirElevenSegmentsInACleanBox) {
  struct Case {
    const char* name;
    int argument;
    bool pressed;
    Box bounds;
  };
  // clang-format off
  const Case cases[] = {
      {"raised", 0, false, {112, 276, 528, 340}},
      {"pressed", 1, true, {112, 296, 528, 340}},
      {"pressed by any other value", -1, true, {112, 296, 528, 340}},
      {"pressed by a large value", INT_MAX, true, {112, 296, 528, 340}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_screen();
    // Old pixels in and around the key's box: the box is wiped, its surroundings stay.
    fill_box(90, 240, 550, 360, JUNK);
    draw_key_figure(c.argument);

    Raster want;
    want.box(90, 240, 550, 360, JUNK);
    want.key(c.pressed);
    EXPECT_TRUE(screen_matches(want));
    EXPECT_EQ(bounds_of(YELLOW, {0, 0, 639, 479}), c.bounds);
  }
}

TEST_F(ArtworkTest, KeyPosesShareTheBaseAndReplaceEachOther) {
  Raster base;
  base.lines(KEY_BASE, 0, 0, YELLOW);
  const bool order[] = {false, true, false};
  for (std::size_t i = 0; i < std::size(order); ++i) {
    const bool pressed = order[i];
    SCOPED_TRACE(std::string(pressed ? "pressed" : "raised") + ", drawing " +
                 std::to_string(i + 1));
    draw_key_figure(pressed ? 1 : 0);
    // Drawn over the other pose, each looks as it does on a clean screen.
    Raster want;
    want.key(pressed);
    EXPECT_TRUE(screen_matches(want));
    for (int y = 250; y <= 350; ++y)
      for (int x = 100; x <= 540; ++x)
        if (base.at(x, y) == YELLOW) { ASSERT_EQ(headless::pixel(x, y), YELLOW) << x << ", " << y; }
  }
}

// ---- Digits and readouts -------------------------------------------------------------

TEST_F(ArtworkTest, EachDigitGlyphMatchesItsStrokes) {
  for (int d = 0; d <= 9; ++d) {
    SCOPED_TRACE("digit " + std::to_string(d));
    fresh_screen();
    draw_digit(d, 203, 117);
    Raster want;
    want.digit(d, 203, 117);
    EXPECT_TRUE(screen_matches(want));
    EXPECT_EQ(count_pixels(YELLOW), digit_strokes()[static_cast<std::size_t>(d)].pixel_count);
    EXPECT_EQ(bounds_of(YELLOW, {0, 0, 639, 479}).y1, 117 + 16);
  }
}

TEST_F(ArtworkTest, DigitOutsideZeroToNineOnlyMovesThePen) {
  for (int d : {10, -1, INT_MAX, INT_MIN}) {
    SCOPED_TRACE("d = " + std::to_string(d));
    fresh_screen();
    draw_digit(d, 203, 117);
    EXPECT_TRUE(screen_matches(Raster{}));
    const PenPosition pen = pen_now();
    EXPECT_EQ(pen.x, 203.0f);
    EXPECT_EQ(pen.y, 117.0f);
  }
}

TEST_F(ArtworkTest, DigitAtANegativeCoordinateMovesRelativeToThePen) {
  // "BM-4,10" is a relative move: a signed number makes it one, 4 pixels a unit.
  draw_digit(1, -4, 10);
  Raster want;
  want.digit(1, 320 - 16, 240 + 40);
  EXPECT_TRUE(screen_matches(want));
}

TEST_F(ArtworkTest, ReadoutShowsEightLowDigitsAndTwoFixedZeros) {
  struct Case {
    const char* name;
    std::int32_t value;
    int x, y;
    const char* shown;  // "" for a blank box
  };
  // clang-format off
  const Case cases[] = {
      {"zero is blank", 0, 4, 26, ""},
      {"negative is blank", -1, 4, 26, ""},
      {"most negative is blank", INT_MIN, 536, 26, ""},
      {"one digit", 7, 4, 26, "0000000700"},
      {"inner zero", 10, 4, 26, "0000001000"},
      {"three digits", 123, 536, 26, "0000012300"},
      {"eight digits", 98765432, 203, 117, "9876543200"},
      {"nine digits lose the first", 123456789, 4, 26, "2345678900"},
      {"largest value", INT_MAX, 536, 26, "4748364700"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_screen();
    fill_box(static_cast<float>(c.x - 3), static_cast<float>(c.y - 3),
             static_cast<float>(c.x + 103), static_cast<float>(c.y + 19), JUNK);
    draw_number(c.value, c.x, c.y);

    Raster want;
    want.box(c.x - 3, c.y - 3, c.x + 103, c.y + 19, JUNK);
    want.readout(c.shown, c.x, c.y);
    EXPECT_TRUE(screen_matches(want));
    if (*c.shown == '\0') {
      EXPECT_EQ(count_pixels(BLUE, {c.x, c.y, c.x + 100, c.y + 16}), 101 * 17);
    }
  }
}

TEST_F(ArtworkTest, DrawingKeepsTheForegroundColour) {
  draw_title_screen();
  draw_number(123, 4, 26);
  draw_key_figure(1);
  draw_number(0, 536, 26);
  EXPECT_EQ(foreground_now(), YELLOW);
  static_cast<void>(run_draw_string("BM300,400R1"));
  EXPECT_EQ(headless::pixel(302, 400), YELLOW);
}

TEST_F(ArtworkTest, ReadoutDrawsInTheForegroundAndErasesInBlueWhateverTheBackground) {
  set_colors(12, 3);
  draw_number(5, 4, 26);
  Raster want;  // set_colors alone leaves the blue screen as it was
  want.readout("", 4, 26);
  want.lines(digit_strokes()[0].strokes, 4 + 80, 26, 12);
  want.lines(digit_strokes()[0].strokes, 4 + 90, 26, 12);
  for (int i = 0; i < 8; ++i)
    want.lines(digit_strokes()[i == 7 ? 5 : 0].strokes, 4 + 10 * i, 26, 12);
  EXPECT_TRUE(screen_matches(want));
  EXPECT_EQ(foreground_now(), 12);
}

// ---- A picture of the start-up screen ------------------------------------------------

// Renders the screen a player sees at the first start (no best score yet) into
// startup-headless.png: into docs/ when PELOCADES_WRITE_DOCS=1, else into a
// temporary folder. Either way the file is read back and checked.
TEST_F(ArtworkTest, StartUpPictureIsAValidPngOfTheScreen) {
  draw_title_screen();
  draw_number(0, 536, 26);
  draw_key_figure(0);

  const char* flag = std::getenv("PELOCADES_WRITE_DOCS");
  const bool for_docs = flag != nullptr && std::string(flag) == "1";
  std::optional<test_support::TempDir> scratch;
  std::string folder;
  if (for_docs) {
    folder = std::string(PELOCADES_DATA_DIR) + "/../../docs";
  } else {
    folder = scratch.emplace().path();
  }
  const std::string path = folder + "/startup-headless.png";
  ASSERT_TRUE(
      png::write_file(path, png::encode_indexed(headless::screen(), SCREEN_WIDTH, SCREEN_HEIGHT,
                                                png::make_palette(palette_rgb))))
      << path;

  png::Image image;
  std::string why;
  ASSERT_TRUE(png::decode_indexed(png::read_file(path), image, why)) << why;
  EXPECT_EQ(image.chunk_types, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
  EXPECT_EQ(image.width, 640);
  EXPECT_EQ(image.height, 480);
  // Blue and yellow as the window shows them.
  EXPECT_EQ(std::vector<std::uint8_t>(image.palette.begin() + 3, image.palette.begin() + 6),
            (std::vector<std::uint8_t>{0, 0, 170}));
  EXPECT_EQ(std::vector<std::uint8_t>(image.palette.begin() + 42, image.palette.begin() + 45),
            (std::vector<std::uint8_t>{255, 255, 85}));
  ASSERT_EQ(image.pixels.size(), 640u * 480u);
  const auto differ = std::mismatch(image.pixels.begin(), image.pixels.end(), headless::screen());
  EXPECT_TRUE(differ.first == image.pixels.end())
      << "first difference at pixel " << (differ.first - image.pixels.begin());
}

}  // namespace
