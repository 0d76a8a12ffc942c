// Tests of the platform core on the headless backend: drawing primitives, text,
// palette and font data, the keyboard tables and buffer, presenting and files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core.h"
#include "font.h"
#include "headless.h"
#include "keymap.h"
#include "palette.h"
#include "platform.h"
#include "test_support.h"

namespace {

using Pixel = std::pair<int, int>;

// Fixture for the drawing, text and keyboard tests. Every test starts with a fresh headless screen
// and one pass already run, so the row marks and presented rows it then sees come from its own
// drawing. Tests that loop over cases call SetUp again for each case, so SetUp has to work in the
// middle of a test too.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset comes first because a repeated SetUp finds a screen still open with the previous
    // case's pixels on it.
    headless::reset();
    headless::open_default_screen();
    headless::refresh_pass();  // start from a presented, unmarked screen
  }
  void TearDown() override { headless::reset(); }

  // Every pixel of the screen that has the colour, in row order.
  static std::set<Pixel> pixels_of(int colour) {
    // The scan covers the whole screen, not just the area a test drew in, so comparing the set
    // with an expected one catches stray pixels as well as missing ones.
    std::set<Pixel> out;
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
      for (int x = 0; x < SCREEN_WIDTH; ++x)
        if (headless::pixel(x, y) == colour) out.insert({x, y});
    return out;
  }
  // Reads the pen under the screen lock and lets go of it on return, so the caller can draw
  // straight afterwards. A test that already holds the lock calls get_pen directly instead.
  static PenPosition pen() {
    std::lock_guard lk(screen_lock());
    return get_pen();
  }
};

// The line as the algorithm states it, step by step with no clipping, as an
// independent reference for the clipped closed form the platform uses.
std::vector<Pixel> reference_line(int x1, int y1, int x2, int y2) {
  // Works in plain int and collects every point of the line, on the screen or not, so it suits
  // lines of a few million steps. The test over the whole int range computes its own expected
  // pixels instead.
  const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
  const int sx = x2 < x1 ? -1 : 1, sy = y2 < y1 ? -1 : 1;
  const bool x_major = dx >= dy;
  const int major = x_major ? dx : dy, minor = x_major ? dy : dx;
  // err tells when the minor axis steps: at zero or above it does, so an exact half goes forward.
  // For (0, 0) to (4, 2), err starts at 2*2 - 4 = 0, so y steps at once; it then runs -4, 0, -4, 0
  // and gives (0, 0), (1, 1), (2, 1), (3, 2), (4, 2).
  int x = x1, y = y1, err = 2 * minor - major;
  std::vector<Pixel> out;
  // Runs major + 1 times so that both ends are included; a line whose ends coincide has major 0
  // and still gives its one pixel.
  for (int i = 0; i <= major; ++i) {
    out.push_back({x, y});
    if (err >= 0) {
      if (x_major)
        y += sy;
      else
        x += sx;
      err -= 2 * major;
    }
    err += 2 * minor;
    if (x_major)
      x += sx;
    else
      y += sy;
  }
  return out;
}

// Clips only after the stepping is done, so the screen's edge has no influence on which pixels the
// reference picks. A correct clipped line must therefore show the same pixels as the full one
// would.
std::set<Pixel> on_screen(const std::vector<Pixel>& px) {
  std::set<Pixel> out;
  for (auto [x, y] : px)
    if (x >= 0 && y >= 0 && x < SCREEN_WIDTH && y < SCREEN_HEIGHT) out.insert({x, y});
  return out;
}

TEST_F(PlatformTest, LineMatchesTheStepwiseAlgorithmInEveryOctantAndWhenClipped) {
  struct Case {
    const char* name;
    float x1, y1, x2, y2;
  };
  // clang-format off
  const Case cases[] = {
      {"octant 0, shallow right-down", 10, 10, 60, 27},
      {"octant 1, steep right-down", 10, 10, 27, 60},
      {"octant 2, steep left-down", 60, 10, 43, 60},
      {"octant 3, shallow left-down", 60, 10, 10, 27},
      {"octant 4, shallow left-up", 60, 60, 10, 43},
      {"octant 5, steep left-up", 60, 60, 43, 10},
      {"octant 6, steep right-up", 10, 60, 27, 10},
      {"octant 7, shallow right-up", 10, 60, 60, 43},
      {"equal extents down-right: x is major", 5, 5, 25, 25},
      {"equal extents up-left", 25, 25, 5, 5},
      {"horizontal", 3, 7, 40, 7},
      {"vertical upwards", 7, 40, 7, 3},
      {"single point", 9, 9, 9, 9},
      {"rounded halves away from zero", 2.5f, 3.49f, 20.5f, 9.5f},
      {"clipped on the left and top", -50, -20, 30, 100},
      {"clipped on all sides", -300, -100, 900, 700},
      {"steep and clipped at the bottom", 600, 400, 630, 900},
      {"wholly off the screen", -10, -10, -100, 50},
      {"very long, through the screen", -2000000, -1000000, 2000000, 1000003},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fresh screen, pixels_of(14) would also return the lines of the earlier cases.
    SetUp();
    draw_line(c.x1, c.y1, c.x2, c.y2, 14);
    // std::round takes halves away from zero, so the case from (2.5, 3.49) to (20.5, 9.5) is
    // expected to run from (3, 3) to (21, 10).
    auto round = [](float v) { return static_cast<int>(std::round(v)); };
    const auto expected =
        on_screen(reference_line(round(c.x1), round(c.y1), round(c.x2), round(c.y2)));
    EXPECT_EQ(pixels_of(14), expected);
    // The pen keeps the end as it was given, neither rounded nor clipped: 20.5 stays 20.5, and the
    // line clipped on all sides leaves the pen at (900, 700).
    EXPECT_EQ(pen().x, c.x2);
    EXPECT_EQ(pen().y, c.y2);
  }
}

// Lines whose ends lie anywhere in the int range, checked on every pixel against the
// exact closed form evaluated in 128-bit arithmetic, which the platform does without.
TEST_F(PlatformTest, LinesAcrossTheWholeCoordinateRangeMatchTheExactFormula) {
#if !defined(__SIZEOF_INT128__)
  GTEST_SKIP() << "no 128-bit integers for the reference";
#else
  __extension__ typedef __int128 i128;
  // The fixed seed gives the same lines on every run, so the line number in a failure message can
  // be looked up again.
  std::mt19937_64 rng(12345);
  // Keeps the low 32 bits and reads them as a signed number, so any int can come out, the most
  // negative one included.
  auto any_int = [&] { return static_cast<int>(static_cast<std::uint32_t>(rng())); };
  // Corner to corner of the whole range, nearly diagonal, in both directions and with
  // either axis major: the screen lies past the middle of these, where 2 m i exceeds
  // 64 bits. The offsets are multiples of 256 because the ends pass through floats.
  std::vector<std::array<int, 4>> lines;
  for (int d : {0, 256, 512, 768, 1024}) {
    lines.push_back({INT_MIN, INT_MIN + d, INT_MAX, INT_MAX});
    lines.push_back({INT_MIN + d, INT_MIN, INT_MAX, INT_MAX});
    lines.push_back({INT_MAX, INT_MAX, INT_MIN, INT_MIN + d});
    lines.push_back({INT_MAX, INT_MAX - d, INT_MIN, INT_MIN});
  }
  // Random lines through a point on the screen: the second end mirrors the first
  // around it, clamped to the int range.
  for (int n = 0; n < 300; ++n) {
    const long long cx = static_cast<long long>(rng() % 640),
                    cy = static_cast<long long>(rng() % 480);
    // With every third line y1 is the row of the point itself. Mirroring it gives 2*cy - cy = cy,
    // so those lines are horizontal and sure to cross the screen's rows at a visible one.
    const int x1 = any_int(), y1 = n % 3 == 0 ? static_cast<int>(cy) : any_int();
    // Needs the wider type, since the mirrored value can leave the int range: around 320, INT_MIN
    // mirrors to 640 + 2147483648 = 2147484288, which is cut to 2147483647.
    auto mirror = [](long long c, int v) {
      return static_cast<int>(
          std::clamp(2 * c - v, static_cast<long long>(INT_MIN), static_cast<long long>(INT_MAX)));
    };
    lines.push_back({x1, y1, mirror(cx, x1), mirror(cy, y1)});
  }
  for (std::size_t n = 0; n < lines.size(); ++n) {
    SetUp();
    const auto [x1, y1, x2, y2] = lines[n];
    draw_line(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
              static_cast<float>(y2), 14);
    // The float arguments were rounded to floats; the line runs between those.
    const long long ax = static_cast<long long>(static_cast<float>(x1));
    const long long ay = static_cast<long long>(static_cast<float>(y1));
    const long long bx =
        std::min<long long>(static_cast<long long>(static_cast<float>(x2)), INT_MAX);
    const long long by =
        std::min<long long>(static_cast<long long>(static_cast<float>(y2)), INT_MAX);
    const long long dx = bx - ax, dy = by - ay;
    // A tie makes x the major axis, as in reference_line; with the other choice the two axes would
    // swap roles in the formula below.
    const bool x_major = std::llabs(dx) >= std::llabs(dy);
    const long long M = x_major ? std::llabs(dx) : std::llabs(dy),
                    m = x_major ? std::llabs(dy) : std::llabs(dx);
    const long long smaj = (x_major ? dx : dy) < 0 ? -1 : 1,
                    smin = (x_major ? dy : dx) < 0 ? -1 : 1;
    const long long major0 = x_major ? ax : ay, minor0 = x_major ? ay : ax;
    std::set<Pixel> expected;
    // Walks the screen's columns or rows instead of the line's own steps, so a line of four
    // billion steps costs at most 640 rounds.
    for (long long c = 0; c < (x_major ? SCREEN_WIDTH : SCREEN_HEIGHT); ++c) {
      // The step at which the line reaches coordinate c, counted from its start in the direction
      // of travel. A line that starts at 100 and runs left reaches 90 at step (90 - 100) * -1 =
      // 10. A step below 0 or past M lies beyond an end and has no pixel.
      const long long i = (c - major0) * smaj;
      if (i < 0 || i > M) continue;
      // How far the minor axis has moved after i steps: m*i/M rounded to the nearest whole number,
      // halves up. With M = 4 and m = 2, steps 1, 2 and 3 give 8/8 = 1, 12/8 = 1 and 16/8 = 2, the
      // same as the stepwise form. A single point has M = 0 and would otherwise divide by zero.
      const long long k = M == 0 ? 0
                                 : static_cast<long long>((2 * static_cast<i128>(m) * i + M) /
                                                          (2 * static_cast<i128>(M)));
      const long long other = minor0 + smin * k;
      const long long px = x_major ? c : other, py = x_major ? other : c;
      if (px >= 0 && py >= 0 && px < SCREEN_WIDTH && py < SCREEN_HEIGHT)
        expected.insert({static_cast<int>(px), static_cast<int>(py)});
    }
    // Stops at the first line that differs, since each failure prints whole sets of pixels.
    ASSERT_EQ(pixels_of(14), expected)
        << "line " << n << ": (" << ax << ", " << ay << ") to (" << bx << ", " << by << ")";
  }
#endif
}

TEST_F(PlatformTest, LineHandDrawnCaseAndRowMarks) {
  draw_line(0, 0, 4, 2, 9);
  // The exact line passes y = 0.5 at x = 1 and y = 1.5 at x = 3; both halves go to the farther
  // row, 1 and 2. These pixels are written out by hand, so they also guard against a mistake
  // shared by the platform and the computed references.
  const std::set<Pixel> expected{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}};
  EXPECT_EQ(pixels_of(9), expected);
  // Rows 3 to 5 must stay unmarked, which can be told only because the pass in SetUp cleared the
  // marks left by opening the screen.
  for (int y = 0; y < 6; ++y) EXPECT_EQ(headless::row_marked(y), y <= 2) << "row " << y;
}

TEST_F(PlatformTest, FillBoxTakesCornersInEitherOrderAndClips) {
  struct Case {
    const char* name;
    float x1, y1, x2, y2;
    int left, top, right, bottom;  // expected, inclusive; left > right for none
  };
  // clang-format off
  const Case cases[] = {
      {"ordered", 10, 20, 14, 23, 10, 20, 14, 23},
      {"swapped", 14, 23, 10, 20, 10, 20, 14, 23},
      {"mixed", 14, 20, 10, 23, 10, 20, 14, 23},
      {"one pixel", 7, 7, 7, 7, 7, 7, 7, 7},
      {"clipped", -5, 470, 3, 600, 0, 470, 3, 479},
      {"off the screen", 700, 10, 800, 20, 1, 0, 0, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fill_box(c.x1, c.y1, c.x2, c.y2, 5);
    std::set<Pixel> expected;
    // The case off the screen has left 1 and right 0, so the condition ends the loop at once and
    // the expected set stays empty.
    for (int y = c.top; c.left <= c.right && y <= c.bottom; ++y)
      for (int x = c.left; x <= c.right; ++x) expected.insert({x, y});
    EXPECT_EQ(pixels_of(5), expected);
    // The pen goes to the second corner as passed, not to the sorted or clipped one: the swapped
    // case leaves it at (10, 20), the one off the screen at (800, 20).
    EXPECT_EQ(pen().x, c.x2);
    EXPECT_EQ(pen().y, c.y2);
  }
}

TEST_F(PlatformTest, FloodFillStaysInsideTheBorderAndJudgesTheScreenBeforeTheCall) {
  // A 10 x 6 ring of colour 4 with, inside it, a wall of colour 7 (the fill colour)
  // that splits the inside in two: the fill must pass through it as it was not
  // border, and must not leak through the diagonal gap at the ring's corner.
  {
    // set_pixel is called directly here, so the test takes the lock itself. The block ends before
    // flood_fill is called, which gives the lock back first.
    std::lock_guard lk(screen_lock());
    for (int x = 20; x <= 29; ++x) {
      set_pixel(x, 20, 4);
      set_pixel(x, 25, 4);
    }
    for (int y = 20; y <= 25; ++y) {
      set_pixel(20, y, 4);
      set_pixel(29, y, 4);
    }
    for (int y = 21; y <= 24; ++y) set_pixel(24, y, 7);
    // The opened corner (29, 25) touches the inside pixel (28, 24) only diagonally; its neighbours
    // (28, 25) and (29, 24) are still border. A fill that also spread diagonally would get out
    // here and on to (30, 26).
    set_pixel(29, 25, 0);  // corner open diagonally only
    set_pixel(30, 26, 0);
  }
  // The seed rounds to (23, 23), left of the wall at x = 24. The right part can be reached only
  // through the wall, so a fill that stopped at pixels already in its own colour would leave x =
  // 25 to 28 empty.
  flood_fill(22.5f, 22.5f, 7, 4);
  std::set<Pixel> inside;
  // The inside is 8 by 4, 32 pixels with the wall's four among them. Comparing the full set also
  // shows that neither the opened corner nor anything outside was painted.
  for (int y = 21; y <= 24; ++y)
    for (int x = 21; x <= 28; ++x) inside.insert({x, y});
  EXPECT_EQ(pixels_of(7), inside);
  EXPECT_EQ(pen().x, 22.5f);
  EXPECT_EQ(pen().y, 22.5f);
}

TEST_F(PlatformTest, FloodFillDoesNothingOnTheBorderOrOutsideButMovesThePen) {
  {
    std::lock_guard lk(screen_lock());
    set_pixel(100, 100, 4);
  }
  // The first seed rounds to (100, 100), the one border pixel, though neither coordinate is whole.
  // The last rounds from 479.5 to row 480, one below the last row. No case may paint anything, so
  // they can share one screen.
  const struct {
    const char* name;
    float x, y;
  } cases[] = {{"seed on the border colour", 100.4f, 99.6f},
               {"seed left of the screen", -1.0f, 5.0f},
               {"seed below the screen", 5.0f, 479.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flood_fill(c.x, c.y, 9, 4);
    EXPECT_TRUE(pixels_of(9).empty());
    EXPECT_EQ(pen().x, c.x);
    EXPECT_EQ(pen().y, c.y);
  }
  // Seed rounded like a line end: (0.5, 0.5) rounds to pixel (1, 1), which is
  // enclosed by a border box 0..2, so only (1, 1) fills.
  {
    std::lock_guard lk(screen_lock());
    // Three rounds draw all four sides of a 3 by 3 box, the corners twice, and leave (1, 1) as its
    // only free pixel. A seed truncated to (0, 0) would land on the border and fill nothing.
    for (int i = 0; i <= 2; ++i) {
      set_pixel(i, 0, 4);
      set_pixel(i, 2, 4);
      set_pixel(0, i, 4);
      set_pixel(2, i, 4);
    }
  }
  flood_fill(0.5f, 0.5f, 9, 4);
  EXPECT_EQ(pixels_of(9), (std::set<Pixel>{{1, 1}}));
}

TEST_F(PlatformTest, ClearScreenFillsWithBackgroundAndCentresThePen) {
  set_colors(14, 1);
  // Puts foreign pixels on the screen and moves the pen to (10, 0), so that the checks after the
  // clear cannot pass on what was there before.
  draw_line(0, 0, 10, 0, 14);
  clear_screen();
  EXPECT_EQ(pixels_of(1).size(), static_cast<std::size_t>(SCREEN_WIDTH * SCREEN_HEIGHT));
  EXPECT_EQ(pen().x, 320.0f);
  EXPECT_EQ(pen().y, 240.0f);
}

TEST_F(PlatformTest, OpenScreenStartsAtWhiteOnBlackWithThePenAtTheOrigin) {
  // Held to the end of the test, because the colour and pen functions are called directly; that is
  // also why the pen helper is not used here.
  std::lock_guard lk(screen_lock());
  EXPECT_EQ(foreground_color(), 15);
  EXPECT_EQ(get_pen().x, 0.0f);
  EXPECT_EQ(get_pen().y, 0.0f);
  // Only the low eight bits can be a palette index: 270 - 256 = 14 is what comes back.
  set_foreground_color(270);
  EXPECT_EQ(foreground_color(), 14);
}

// A file that cannot be opened gives an empty vector and no error of its own, so a caller has to
// check the size before it indexes the result.
std::vector<unsigned char> read_data_file(const char* name) {
  std::ifstream f(std::string(PELOCADES_DATA_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST_F(PlatformTest, TextCellsAreOpaqueFontGlyphsAtTheirGridPlace) {
  const auto font = read_data_file("vga-font-8x16.bin");
  // 256 glyphs of 16 rows, one byte to a row, make 4096 bytes. The test stops here on any other
  // size, because the loops below index the data without a check.
  ASSERT_EQ(font.size(), 4096u);
  set_colors(14, 1);
  clear_screen();
  // Text rows and columns count from 1 and cells are 8 by 16 pixels: row 28 starts at (28 - 1) *
  // 16 = 432, column 3 at (3 - 1) * 8 = 16.
  locate_text(28, 3);
  print_text("M@\n");
  // "M" at row 28, column 3: pixels (16, 432) to (23, 447); "@" right after it.
  for (int cell = 0; cell < 2; ++cell) {
    const unsigned char ch = "M@"[cell];
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 8; ++c) {
        // The top bit of a font byte is the leftmost pixel. "M" is character 77, so its rows are
        // bytes 1232 to 1247. Unset bits are checked as well: they must show the background, which
        // is what makes a cell opaque.
        const bool on = font[ch * 16u + static_cast<unsigned>(r)] & (0x80 >> c);
        ASSERT_EQ(headless::pixel(16 + 8 * cell + c, 432 + r), on ? 14 : 1)
            << "char " << ch << " row " << r << " col " << c;
      }
  }
  // The compiled font is the data file.
  EXPECT_EQ(std::memcmp(VGA_FONT_8X16, font.data(), 4096), 0);
  // The line break went to row 29: the next text starts at (0, 448).
  print_text("_");
  EXPECT_EQ(headless::pixel(0, 448 + 13), 14);
}

TEST_F(PlatformTest, LineBreakOnTheLastRowScrollsAndLongLinesWrap) {
  set_colors(14, 1);
  clear_screen();
  // Row 30 is the last, since 30 * 16 is the full height of 480. Its cell starts at y = 464, so
  // the underscore lies on y = 477 and a scroll of one text row takes it to 461.
  locate_text(30, 1);
  print_text("_");  // underscore: row 13 of the cell is set
  EXPECT_EQ(headless::pixel(0, 464 + 13), 14);
  print_text("\n");
  EXPECT_EQ(headless::pixel(0, 448 + 13), 14) << "moved up one text row";
  EXPECT_EQ(headless::pixel(0, 464 + 13), 1) << "last row cleared to background";
  // Column 80 is the last, at x = 79 * 8 = 632. The first underscore just fits there, and the
  // second must go to column 1 of the next row.
  locate_text(1, 80);
  print_text("__");  // the second character wraps to row 2
  EXPECT_EQ(headless::pixel(632, 13), 14);
  EXPECT_EQ(headless::pixel(0, 16 + 13), 14);
}

TEST(PaletteTest, EntriesMatchTheReferenceAndTheEightBitFormula) {
  std::ifstream f(std::string(PELOCADES_DATA_DIR) + "/vga-palette.txt");
  std::string line;
  int rows = 0;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    int i, r6, g6, b6, r8, g8, b8;
    in >> i >> r6 >> g6 >> b6 >> r8 >> g8 >> b8;
    // Comparing with a running count shows that the rows come in order with no gap or duplicate.
    // The test stops at the first break, before the wrong index is used on the tables.
    ASSERT_EQ(i, rows++);
    const Rgb c = palette_rgb(i);
    EXPECT_EQ(VGA_PALETTE_6BIT[i][0], r6) << i;
    EXPECT_EQ(VGA_PALETTE_6BIT[i][1], g6) << i;
    EXPECT_EQ(VGA_PALETTE_6BIT[i][2], b6) << i;
    EXPECT_EQ((std::tuple<int, int, int>(c.r, c.g, c.b)), std::make_tuple(r8, g8, b8)) << i;
  }
  // If the file is missing the loop above checks nothing at all; this count is what makes the test
  // fail then.
  EXPECT_EQ(rows, 256);
  // The entries the game's look depends on, written out.
  const struct {
    int index, r, g, b;
  } known[] = {{0, 0, 0, 0},        {1, 0, 0, 170},  {7, 170, 170, 170}, {14, 255, 255, 85},
               {15, 255, 255, 255}, {6, 170, 85, 0}, {17, 20, 20, 20},   {40, 255, 0, 0},
               {247, 44, 48, 64},   {255, 0, 0, 0}};
  for (const auto& k : known) {
    const Rgb c = palette_rgb(k.index);
    EXPECT_EQ((std::tuple<int, int, int>(c.r, c.g, c.b)), std::make_tuple(k.r, k.g, k.b))
        << k.index;
  }
}

TEST(KeymapTest, HidUsagesMapToSetOneScanCodes) {
  // The letters' set-1 codes row by row on the keyboard, as the make codes run (Q at
  // 0x10 ... P, A at 0x1E ... L, Z at 0x2C ... M), against their HID ids (A = 4 ... Z).
  const struct {
    const char* row;
    int first_code;
  } rows[] = {{"QWERTYUIOP", 0x10}, {"ASDFGHJKL", 0x1E}, {"ZXCVBNM", 0x2C}};
  int letters = 0;
  for (const auto& r : rows) {
    for (int i = 0; r.row[i] != 0; ++i, ++letters) {
      // HID ids follow the alphabet while set-1 codes follow the place on the keyboard. W, the
      // second key of its row, has id 4 + 22 = 26 and must give 0x10 + 1 = 0x11.
      EXPECT_EQ(core::key_from_hid(4 + (r.row[i] - 'A')), (core::Key{r.first_code + i, false}))
          << r.row[i];
    }
  }
  // The rows hold 10, 9 and 7 letters; the total shows that none was left out of the strings
  // above.
  EXPECT_EQ(letters, 26);
  // The extended flag separates keys that share a code, such as Up and keypad 8, both 0x48. A
  // usage with no key, whether 0, negative or past the table, gives code 0 without the flag.
  const struct {
    const char* name;
    int hid, set1;
    bool extended;
  } cases[] = {{"Space", 44, 57, false},
               {"Esc", 41, 1, false},
               {"A", 4, 0x1E, false},
               {"Z", 29, 0x2C, false},
               {"1", 30, 2, false},
               {"0", 39, 11, false},
               {"Return", 40, 0x1C, false},
               {"F1", 58, 0x3B, false},
               {"F10", 67, 0x44, false},
               {"F12", 69, 0x58, false},
               {"Up", 82, 0x48, true},
               {"Keypad 8", 96, 0x48, false},
               {"Right Ctrl", 228, 0x1D, true},
               {"Left Ctrl", 224, 0x1D, false},
               {"Right Alt", 230, 0x38, true},
               {"Keypad Enter", 88, 0x1C, true},
               {"Delete", 76, 0x53, true},
               {"Keypad .", 99, 0x53, false},
               {"no key", 0, 0, false},
               {"out of range", 9999, 0, false},
               {"negative", -1, 0, false}};
  for (const auto& c : cases)
    EXPECT_EQ(core::key_from_hid(c.hid), (core::Key{c.set1, c.extended})) << c.name;
}

TEST(KeyEntryTest, KeyPressesGiveSpecialEntriesAndControlCharacters) {
  // A special key's entry is two bytes, 0xFF and then its scan code. Ctrl with a letter gives the
  // letter's place in the alphabet, so Ctrl+Z gives 26, or 0x1a. An empty entry means that the
  // press puts nothing into the buffer; keys that type a character, like Space, need that, or they
  // would arrive twice, once as key and once as text.
  const std::string ff = "\xff";
  // clang-format off
  const struct { const char* name; core::KeyStroke key; std::string entry; } cases[] = {
      {"Esc", {{0x01, false}, false, false}, "\x1b"},
      {"Up arrow", {{0x48, true}, false, false}, ff + "\x48"},
      {"Left arrow", {{0x4B, true}, false, false}, ff + "\x4b"},
      {"Right arrow", {{0x4D, true}, false, false}, ff + "\x4d"},
      {"Down arrow", {{0x50, true}, false, false}, ff + "\x50"},
      {"Insert", {{0x52, true}, false, false}, ff + "\x52"},
      {"Delete", {{0x53, true}, false, false}, ff + "\x53"},
      {"Home", {{0x47, true}, false, false}, ff + "\x47"},
      {"End", {{0x4F, true}, false, false}, ff + "\x4f"},
      {"Page Up", {{0x49, true}, false, false}, ff + "\x49"},
      {"Page Down", {{0x51, true}, false, false}, ff + "\x51"},
      {"F1", {{0x3B, false}, false, false}, ff + "\x3b"},
      {"F9", {{0x43, false}, false, false}, ff + "\x43"},
      {"Ctrl+F5 is still F5", {{0x3F, false}, false, true}, ff + "\x3f"},
      {"keypad 8 comes as text or not at all", {{0x48, false}, false, false}, ""},
      {"keypad . likewise", {{0x53, false}, false, false}, ""},
      {"F10 gives nothing", {{0x44, false}, false, false}, ""},
      {"F11 gives nothing", {{0x57, false}, false, false}, ""},
      {"Alt+F4 gives nothing", {{0x3E, false}, true, false}, ""},
      {"Alt+Esc gives nothing", {{0x01, false}, true, false}, ""},
      {"Alt+Up gives nothing", {{0x48, true}, true, false}, ""},
      {"Space comes as text", {{0x39, false}, false, false}, ""},
      {"Enter", {{0x1C, false}, false, false}, "\r"},
      {"keypad Enter", {{0x1C, true}, false, false}, "\r"},
      {"Backspace", {{0x0E, false}, false, false}, "\b"},
      {"Tab", {{0x0F, false}, false, false}, "\t"},
      {"Ctrl+A", {{0x1E, false}, false, true}, "\x01"},
      {"Ctrl+C", {{0x2E, false}, false, true}, "\x03"},
      {"Ctrl+Z", {{0x2C, false}, false, true}, "\x1a"},
      {"A alone comes as text", {{0x1E, false}, false, false}, ""},
      {"Ctrl+1 gives nothing", {{0x02, false}, false, true}, ""},
      {"right Ctrl alone", {{0x1D, true}, false, true}, ""},
      {"left Shift alone", {{0x2A, false}, false, false}, ""},
      {"no code", {{0, false}, false, false}, ""},
      {"past the table", {{128, false}, false, false}, ""},
      {"negative", {{-5, true}, false, false}, ""},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(core::entry_from_key(c.key), c.entry) << c.name;
}

// Tab and Return give nothing here because the key press already makes their entries. A character
// that code page 437 lacks, like the euro sign, is dropped, not replaced. The no-break space
// becomes a lone 0xFF, which only its length tells from the two-byte entries of special keys.
TEST(KeyEntryTest, TextBecomesCodePage437Bytes) {
  // clang-format off
  const struct { char32_t cp; std::string entry; } cases[] = {
      {U' ', " "}, {U'X', "X"}, {U'~', "~"}, {U'\u00e9', "\x82"}, {U'\u00c7', "\x80"},
      {U'\u00a0', "\xff"}, {U'\u00df', "\xe1"}, {U'\u2591', "\xb0"}, {U'\u00b7', "\xfa"},
      {U'\u20ac', ""}, {U'\u0100', ""}, {U'\x7f', ""}, {U'\t', ""}, {U'\r', ""}, {0, ""},
      {U'\U0001F600', ""},
  };
  // clang-format on
  for (const auto& c : cases)
    EXPECT_EQ(core::entry_from_text(c.cp), c.entry)
        << "U+" << std::hex << static_cast<unsigned>(c.cp);
}

// Malformed bytes vanish without a replacement character, and the byte that breaks a sequence is
// looked at afresh: in "\xe2\x82" followed by "b", the b survives. Several literals are split in
// two because a hex escape takes in every hex digit after it, so "\x80a" would be read as one
// number.
TEST(KeyEntryTest, Utf8DecodingSkipsWhatIsMalformed) {
  // clang-format off
  const struct { const char* name; std::string utf8; std::u32string cps; } cases[] = {
      {"ASCII", "a b", U"a b"},
      {"two bytes", "\xc3\xa9", U"\u00e9"},
      {"three bytes", "\xe2\x82\xac", U"\u20ac"},
      {"four bytes", "\xf0\x9f\x98\x80", U"\U0001F600"},
      {"stray continuation", "\x80" "a", U"a"},
      {"truncated at the end", "a\xc3", U"a"},
      {"truncated before ASCII", "\xe2\x82" "b", U"b"},
      {"overlong slash", "\xc0\xaf" "c", U"c"},
      {"overlong three-byte", "\xe0\x80\xaf", U""},
      {"surrogate", "\xed\xa0\x80" "d", U"d"},
      {"past U+10FFFF", "\xf4\x90\x80\x80" "e", U"e"},
      {"no lead byte", "\xff\xfe" "f", U"f"},
      {"a good character after a bad lead", "\xc3\xc3\xa9", U"\u00e9"},
      {"empty", "", U""},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(core::decode_utf8(c.utf8), c.cps) << c.name;
}

TEST_F(PlatformTest, KeyPressesAndTextReachTheBufferAsEntries) {
  {
    // The push functions are called directly, so the test holds the lock for them and gives it
    // back before read_key.
    std::lock_guard lk(screen_lock());
    core::push_key_entry({core::keys::UP, false, false});
    core::push_key_entry({core::keys::SPACE, false, false});  // Space: its blank comes as text
    // Five items go in, a blank, an accented letter, the euro sign, a stray byte and "!", but only
    // three entries come out, as the euro sign and the stray byte have none.
    core::push_text_entries(" \xc3\xa9\xe2\x82\xac\x80!");
  }
  EXPECT_EQ(read_key(), "\xff\x48");
  EXPECT_EQ(read_key(), " ");
  EXPECT_EQ(read_key(), "\x82");
  EXPECT_EQ(read_key(), "!") << "no entry for a character without a code page 437 byte";
  EXPECT_EQ(read_key(), "");
}

TEST_F(PlatformTest, KeyBufferIsFirstInFirstOutAndKeepsTheNewestFifteen) {
  EXPECT_EQ(read_key(), "");
  headless::push_entry(" ");
  // The close button goes through the same queue as the keys, so it must come out in its turn,
  // between the two entries around it.
  headless::press_close_button();
  headless::push_entry("\xff\x48");
  EXPECT_EQ(read_key(), " ");
  EXPECT_EQ(read_key(), CLOSE_ENTRY);
  EXPECT_EQ(read_key(), "\xff\x48");
  EXPECT_EQ(read_key(), "");
  // Twenty entries, a to t, go into a buffer of fifteen. The oldest five, a to e, give way, so
  // reading starts at f, the entry with index 5.
  for (int i = 0; i < 20; ++i) headless::push_entry(std::string(1, static_cast<char>('a' + i)));
  for (int i = 5; i < 20; ++i) EXPECT_EQ(read_key(), std::string(1, static_cast<char>('a' + i)));
  EXPECT_EQ(read_key(), "");
}

TEST_F(PlatformTest, KeyTableTakesEachKeyEventAtOnceAndWaitsForAPassWithoutOne) {
  headless::set_key(SCAN_SPACE, true);
  EXPECT_TRUE(key_down(SCAN_SPACE)) << "taken when it arrives, before any pass";
  // A lookup that kept only the low seven bits would turn this code back into Space, which is down
  // at this moment, and wrongly say true.
  EXPECT_FALSE(key_down(SCAN_SPACE + 128)) << "outside 0..127";
  EXPECT_FALSE(key_down(-1));
  headless::set_key(SCAN_SPACE, false);
  EXPECT_FALSE(key_down(SCAN_SPACE));
  // With auto-refresh off nothing stands in for the refresh thread: the table waits
  // for a pass.
  headless::set_auto_refresh(false);
  headless::set_key(SCAN_SPACE, true);
  // Space was let go above, so false here means that the new press has not reached the table yet.
  EXPECT_FALSE(key_down(SCAN_SPACE));
  headless::refresh_pass();
  EXPECT_TRUE(key_down(SCAN_SPACE));
}

// Two keys on one set-1 code: either one held keeps the code down, and letting go of
// one never releases the other, whichever goes first.
struct TwinKeys {
  // One pair of keys that report the same code and differ only in the extended prefix. The flags
  // stand in the order in which the name lists the keys.
  const char* name;
  int code;
  bool first_extended, second_extended;
};
constexpr TwinKeys TWIN_KEYS[] = {
    {"left and right Ctrl", 0x1D, false, true},
    {"Enter and keypad Enter", 0x1C, false, true},
    {"Up and keypad 8", 0x48, true, false},
    {"right and left Alt", 0x38, true, false},
};

TEST_F(PlatformTest, TwinKeysOnOneCodeDoNotReleaseEachOther) {
  for (const TwinKeys& t : TWIN_KEYS) {
    // Both orders of letting go are tried, since a table with one flag per code, or one where the
    // last event wins, would fail in either. Each round ends with both keys up, so the next starts
    // with nothing held.
    for (const bool first_goes_first : {true, false}) {
      SCOPED_TRACE(std::string(t.name) + (first_goes_first ? ", first let go first" : ""));
      headless::set_key(t.code, true, t.first_extended);
      headless::set_key(t.code, true, t.second_extended);
      const bool gone = first_goes_first ? t.first_extended : t.second_extended;
      const bool stays = first_goes_first ? t.second_extended : t.first_extended;
      headless::set_key(t.code, false, gone);
      EXPECT_TRUE(key_down(t.code)) << "the other key is still held";
      // Asked again after a pass, because the pass also brings the key table up to date and must
      // not lose the key that is still held.
      headless::refresh_pass();
      EXPECT_TRUE(key_down(t.code));
      headless::set_key(t.code, false, stays);
      EXPECT_FALSE(key_down(t.code)) << "both let go";
    }
  }
}

TEST(HeldKeysTest, KeysAreHeldByCodeAndPrefixUntilReleasedOrAllLetGo) {
  core::HeldKeys keys;
  // Left unset on purpose of the check: fill has to write all 128 places, the ones for keys that
  // are up included, as the loop below reads them all.
  bool down[128];
  keys.press(SCAN_SPACE, false);
  keys.press(0x1D, true);
  keys.press(0, false);    // no key
  keys.press(128, false);  // past the table
  keys.press(-3, true);
  keys.fill(down);
  // The presses with codes 0, 128 and -3 must leave no trace, so just the two real keys show. The
  // table has no room for the prefix; held is the call that tells right Ctrl from left.
  for (int i = 0; i < 128; ++i) EXPECT_EQ(down[i], i == SCAN_SPACE || i == 0x1D) << i;
  EXPECT_TRUE(keys.held(0x1D, true));
  EXPECT_FALSE(keys.held(0x1D, false));
  keys.release(0x1D, false);  // the other Ctrl: nothing
  EXPECT_TRUE(keys.held(0x1D, true));

  // Asked after a spell without events: only what is still down stays.
  keys.keep_only([](int code, bool extended) { return code == 0x1D && extended; });
  // The predicate said yes to the extended 0x1D alone, so Space goes although no release was ever
  // reported for it.
  EXPECT_FALSE(keys.held(SCAN_SPACE, false));
  EXPECT_TRUE(keys.held(0x1D, true));
  keys.release_all();
  EXPECT_FALSE(keys.any());
  // The array still holds true for 0x1D from the first fill, so a fill that only set the keys that
  // are down would be caught here.
  keys.fill(down);
  for (int i = 0; i < 128; ++i) EXPECT_FALSE(down[i]) << i;
}

// The flags are Ctrl, left Alt, right Alt and the system key, in that order. The system key always
// rules text out; otherwise the right Alt lets it through, and without it neither Ctrl nor the
// left Alt may be held. AltGr can arrive together with Ctrl, so Ctrl alone cannot decide.
TEST(TextFilterTest, TextWithCtrlOrTheLeftAltIsAKeyCombinationUnlessTheRightAltIsHeld) {
  // clang-format off
  const struct { const char* name; core::TextModifiers m; bool typed; } cases[] = {
      {"no modifier", {false, false, false, false}, true},
      {"Ctrl", {true, false, false, false}, false},
      {"left Alt", {false, true, false, false}, false},
      {"right Alt (AltGr)", {false, false, true, false}, true},
      {"AltGr reported with Ctrl", {true, false, true, false}, true},
      {"left Alt and AltGr", {false, true, true, false}, true},
      {"the system key", {false, false, false, true}, false},
      {"the system key with AltGr", {false, false, true, true}, false},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(core::text_is_typed(c.m), c.typed) << c.name;
}

TEST_F(PlatformTest, ARefreshPassPresentsExactlyTheChangedRows) {
  draw_line(0, 10, 5, 12, 3);   // rows 10..12
  fill_box(0, 100, 3, 101, 3);  // rows 100, 101
  EXPECT_TRUE(headless::row_marked(11));
  headless::refresh_pass();
  EXPECT_EQ(headless::last_presented_rows(), (std::vector<int>{10, 11, 12, 100, 101}));
  EXPECT_FALSE(headless::row_marked(11));
  // The whole picture is compared, not only the five rows sent, which shows that the rows left out
  // were already up to date.
  EXPECT_EQ(std::memcmp(headless::presented(), headless::screen(), SCREEN_WIDTH * SCREEN_HEIGHT),
            0);
  // Clearing and redrawing the same picture marks rows but changes nothing shown.
  fill_box(0, 100, 3, 101, 0);
  // Puts back what the line above erased. Rows 100 and 101 are marked, yet equal what was last
  // presented, so the pass must not present at all but still has to clear their marks, or they
  // would be looked at again in every pass.
  fill_box(0, 100, 3, 101, 3);
  const auto before = headless::presents();
  headless::refresh_pass();
  EXPECT_EQ(headless::presents(), before);
  EXPECT_FALSE(headless::row_marked(100));
}

TEST_F(PlatformTest, DrawingWithoutAScreenDoesNothing) {
  // Closes the screen that SetUp opened, so the drawing calls below have nowhere to draw.
  headless::reset();
  draw_line(0, 0, 10, 10, 14);
  fill_box(0, 0, 10, 10, 14);
  print_text("x");
  EXPECT_FALSE(screen_is_open());
  // Twenty rows cover all three calls: the line and the box end at row 10 and a text cell is 16
  // rows high.
  for (int y = 0; y < 20; ++y) EXPECT_FALSE(headless::row_marked(y));
  EXPECT_FALSE(open_screen(320, 200, 8, true));
  EXPECT_FALSE(screen_is_open());
}

// ---- Files ----------------------------------------------------------------------

class FileTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir_.file(name); }
  // The test framework builds a new fixture for each test, so each has a directory of its own. The
  // count of entries in the FIFO test relies on this.
  test_support::TempDir dir_;
};

TEST_F(FileTest, OpeningCreatesAMissingFileAndKeepsAnExistingOne) {
  const std::string p = path("a.dat");
  FileHandle h = open_binary_file(p);
  ASSERT_NE(h, 0);
  close_file(h);
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);

  // The stream is a temporary that is closed at the end of this statement, so the ten bytes are in
  // the file before it is opened again.
  std::ofstream(p, std::ios::binary) << "0123456789";
  h = open_binary_file(p);
  unsigned char buf[4];
  // Writing and reading share one position: the two bytes written at the start leave it at 2, so
  // the read that follows gets "2345".
  EXPECT_EQ(write_file(h, "AB", 2), 2u);
  EXPECT_EQ(read_file(h, buf, 4), 4u);
  close_file(h);
  EXPECT_EQ(std::memcmp(buf, "2345", 4), 0);
  std::ifstream in(p, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "AB23456789") << "not truncated";
}

TEST_F(FileTest, ShortReadsAreZeroFilledAndUnopenedHandlesDoNothing) {
  const std::string p = path("short.dat");
  std::ofstream(p, std::ios::binary) << "xyz";
  const FileHandle h = open_binary_file(p);
  unsigned char buf[6];
  // The buffer is filled with a value other than zero first, so the zeros found after a read must
  // have been put there by read_file.
  std::memset(buf, 0xAA, sizeof buf);
  EXPECT_EQ(read_file(h, buf, 6), 3u);
  EXPECT_EQ(std::memcmp(buf, "xyz\0\0\0", 6), 0);
  close_file(h);
  std::memset(buf, 0xAA, sizeof buf);
  // Handle 0 counts as unopened: the read reports 0 bytes but still clears the whole buffer, so a
  // caller that ignores the count sees zeros and not old memory.
  EXPECT_EQ(read_file(0, buf, 6), 0u);
  EXPECT_EQ(std::memcmp(buf, "\0\0\0\0\0\0", 6), 0);
  EXPECT_EQ(write_file(0, "abc", 3), 0u);
  close_file(0);
}

// POSIX kinds of file and permissions; tests/windows/files_tests.cpp has Windows' own.
#if !defined(_WIN32)
TEST(FileAccessTest, ReadOnlyFilesAreReadAndWritesAreLost) {
  test_support::TempDir dir;
  const std::string p = dir.file("ro.dat");
  std::ofstream(p, std::ios::binary) << "keep";
  // The superuser may write a file despite this mode, which is why the body runs as an
  // unprivileged user.
  chmod(p.c_str(), 0444);
  EXPECT_TRUE(test_support::as_unprivileged_user([&] {
    const FileHandle h = open_binary_file(p);
    ASSERT_NE(h, 0);
    // The open succeeds on a file that can only be read, and the write reports 0 bytes. It must
    // not move the position either, or the read below would not get "keep" from the start.
    EXPECT_EQ(write_file(h, "XXXX", 4), 0u);
    unsigned char buf[4];
    EXPECT_EQ(read_file(h, buf, 4), 4u);
    close_file(h);
    EXPECT_EQ(std::memcmp(buf, "keep", 4), 0);
  }));
}

// Every way of opening gives 0 for these, at once, and so nothing is read from them
// (/dev/zero would read as a valid record of zeros) or written into them (/dev/null
// would take a save, a FIFO with a reader would pass it on).
TEST_F(FileTest, WhatIsNotARegularFileCountsAsUnopenedAndNeverBlocks) {
  const std::string d = path("adir");
  mkdir(d.c_str(), 0755);
  const std::string fifo = path("afifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string read_fifo = path("fifo-with-a-reader");
  ASSERT_EQ(mkfifo(read_fifo.c_str(), 0644), 0);
  // With O_NONBLOCK this open returns at once though nobody writes yet. The reader it leaves lets
  // an open for writing succeed on this FIFO, so a wrongly written byte would arrive here and be
  // noticed.
  const int reader = open(read_fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct Link {
    const char* name;
    std::string target;
  };
  const Link links[] = {{"link-to-dir", d}, {"link-to-null", "/dev/null"}, {"link-to-zero", "/dev/zero"}};
  for (const Link& l : links) ASSERT_EQ(symlink(l.target.c_str(), path(l.name).c_str()), 0);
  std::vector<std::string> names = {d, fifo, read_fifo, "/dev/null", "/dev/zero"};
  for (const Link& l : links) names.push_back(path(l.name));
  // In a child process, since a plain open of the FIFO, which has neither a reader nor
  // a writer, would wait for good; a read of it would too.
  EXPECT_TRUE(test_support::in_child([&] {
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      EXPECT_EQ(open_binary_file(name), 0);
      for (const FileLock lock : {FileLock::Shared, FileLock::Exclusive}) {
        // Starts as true so that the check below passes only if the call itself sets it to false.
        bool busy = true;
        EXPECT_EQ(open_locked_file(name, lock, 2000, &busy), 0);
        EXPECT_FALSE(busy) << "not a file to wait for";
      }
    }
  }));
  char byte;
  // With no writer left the read gives 0, and with a writer that sent nothing it gives -1 instead
  // of waiting. Only a byte that was really written makes it positive.
  EXPECT_LE(read(reader, &byte, 1), 0) << "something was written into the FIFO";
  close(reader);
  struct stat st {};
  EXPECT_EQ(stat(d.c_str(), &st), 0);
  EXPECT_TRUE(std::filesystem::is_empty(d));
  // Nothing was created beside them on the way (no CreateNew after a refusal).
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  // The directory, the two FIFOs and the three links. The child works on the same file system, so
  // a file it had created would be counted here.
  EXPECT_EQ(entries, 6);
}

TEST(FileAccessTest, AFolderThatCannotBeWrittenGivesAnUnopenedHandle) {
  test_support::TempDir dir;
  const std::string d = dir.file("locked");
  // Without write permission the folder can be entered but takes no new file. The file does not
  // exist, so opening it would have to create it and must give 0 instead; the superuser could
  // create it, hence the unprivileged user again.
  mkdir(d.c_str(), 0555);
  EXPECT_TRUE(test_support::as_unprivileged_user(
      [&] { EXPECT_EQ(open_binary_file(d + "/score.dat"), 0); }));
}

#endif  // !_WIN32

}  // namespace
