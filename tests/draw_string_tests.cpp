// Tests of the draw-string interpreter on the headless screen: every pixel of the
// screen is compared with an expected raster, together with the pen, scale, angle
// and colour left behind and how the run ended.
#include "draw_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "headless.h"
#include "platform.h"
#include "test_support.h"

using namespace std::string_literals;

namespace {

constexpr std::uint8_t FG = 12;  // the foreground the tests start with (not the game's 14)
constexpr std::uint8_t BG = 1;

using Image = std::vector<std::uint8_t>;

Image blank_image() { return Image(static_cast<std::size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT, BG); }

// A straight run of pixels: horizontal, vertical or at 45 degrees, ends included.
struct Seg {
  int x0, y0, x1, y1;
  int colour = FG;
};

Seg pt(int x, int y, int colour = FG) { return {x, y, x, y, colour}; }

void paint(Image& img, const std::vector<Seg>& segs) {
  for (const Seg& s : segs) {
    const int dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    ASSERT_TRUE(dx == 0 || dy == 0 || std::abs(dx) == std::abs(dy)) << "not a straight run";
    const int n = std::max(std::abs(dx), std::abs(dy));
    for (int i = 0; i <= n; ++i) {
      const int x = s.x0 + (dx > 0) * i - (dx < 0) * i;
      const int y = s.y0 + (dy > 0) * i - (dy < 0) * i;
      img[static_cast<std::size_t>(y) * SCREEN_WIDTH + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(s.colour);
    }
  }
}

Image image_of(const std::vector<Seg>& segs) {
  Image img = blank_image();
  paint(img, segs);
  return img;
}

// Compares the whole screen, naming the first few pixels that differ.
void expect_screen(const Image& want) {
  const std::uint8_t* got = headless::screen();
  int wrong = 0;
  for (int y = 0; y < SCREEN_HEIGHT; ++y)
    for (int x = 0; x < SCREEN_WIDTH; ++x) {
      const std::size_t i =
          static_cast<std::size_t>(y) * SCREEN_WIDTH + static_cast<std::size_t>(x);
      if (got[i] != want[i] && ++wrong <= 8)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int{got[i]} << ", want "
                      << int{want[i]};
    }
  EXPECT_EQ(wrong, 0) << "pixels that differ";
}

PenPosition pen() {
  std::lock_guard lk(screen_lock());
  return get_pen();
}

void place_pen(float x, float y) {
  std::lock_guard lk(screen_lock());
  set_pen(x, y);
}

int foreground() {
  std::lock_guard lk(screen_lock());
  return foreground_color();
}

const char* name_of(RunResult r) {
  switch (r) {
    case RunResult::NoScreen: return "NoScreen";
    case RunResult::Unsupported: return "Unsupported";
    case RunResult::Completed: return "Completed";
    case RunResult::EndedEarly: return "EndedEarly";
  }
  return "?";
}

// Angles as the interpreter stores them: n degrees or quarter turns in single precision.
constexpr float DEG30 = 0.5235987901687622f;
constexpr float DEG45 = 0.7853981852531433f;
constexpr float DEG90 = 1.5707963705062866f;  // also "A1"
constexpr float DEG270 = 4.71238899230957f;   // "A3"
constexpr float DEG_MINUS100 = -1.7453292608261108f;

class DrawString : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    headless::open_default_screen();
    set_colors(FG, BG);
    clear_screen();
    pen_state() = PenState{};
    clear_draw_strings();
    place_pen(100, 200);
  }
  void TearDown() override {
    pen_state() = PenState{};
    clear_draw_strings();
    headless::reset();
  }
};

struct Case {
  const char* name;
  std::string text;
  std::vector<Seg> pixels;
  PenPosition pen_after;
  float scale_after = 4.0f;
  float angle_after = 0.0f;
  RunResult result = RunResult::Completed;
  int colour_after = FG;
  PenPosition pen_before = {100, 200};
};

void check_case(const Case& c) {
  SCOPED_TRACE(c.name);
  SCOPED_TRACE("text \"" + c.text + "\"");
  place_pen(c.pen_before.x, c.pen_before.y);
  const RunResult r = run_draw_string(c.text);
  EXPECT_STREQ(name_of(r), name_of(c.result));
  expect_screen(image_of(c.pixels));
  const PenPosition p = pen();
  EXPECT_EQ(p.x, c.pen_after.x);
  EXPECT_EQ(p.y, c.pen_after.y);
  EXPECT_EQ(pen_state().scale, c.scale_after);
  EXPECT_EQ(pen_state().angle, c.angle_after);
  EXPECT_EQ(foreground(), c.colour_after);
  EXPECT_TRUE(test_support::screen_lock_is_free());
}

// Each case runs alone from a cleared screen with the pen at (100, 200), scale 4 and
// angle 0 unless it says otherwise.
TEST_F(DrawString, CommandTable) {
  // clang-format off
  const std::vector<Case> cases = {
      {"R1 sets 5 pixels and moves 4", "R1", {{100, 200, 104, 200}}, {104, 200}},
      {"U without a count is one unit", "U", {{100, 196, 100, 200}}, {100, 196}},
      {"D and L", "D2L1", {{100, 200, 100, 208}, {96, 208, 100, 208}}, {96, 208}},
      {"S32 D14: 113 pixels", "S32D14", {{100, 200, 100, 312}}, {100, 312}, 8.0f},
      {"E1: 6 steps to 4 right, 4 up", "E1", {{100, 200, 104, 196}}, {104, 196}},
      {"F3: 12 right, 12 down", "F3", {{100, 200, 112, 212}}, {112, 212}},
      {"G2", "G2", {{100, 200, 92, 208}}, {92, 208}},
      {"H at scale 3.25", "S13H7", {{100, 200, 77, 177}}, {77, 177}, 3.25f},
      {"diagonal steps share pixels at scale 1.5", "S6R1F1",
       {{100, 200, 102, 200}, pt(103, 201)}, {103, 201}, 1.5f},
      {"TA30 R5",
       "TA30R5",
       {{100, 200, 101, 200}, {102, 199, 103, 199}, {103, 198, 104, 198}, {105, 197, 106, 197},
        {107, 196, 108, 196}, {109, 195, 110, 195}, {110, 194, 111, 194}, {112, 193, 113, 193},
        {114, 192, 115, 192}, pt(116, 191), pt(117, 190)},
       {117, 190}, 4.0f, DEG30},
      {"TA-100 R3",
       "TA-100R3",
       {{100, 200, 100, 202}, {99, 203, 99, 208}, {98, 209, 98, 212}},
       {98, 212}, 4.0f, DEG_MINUS100},
      {"N: R3 drawn, D1 from where R3 started", "NR3D1",
       {{100, 200, 112, 200}, {100, 200, 100, 204}}, {100, 204}},
      {"N with a diagonal", "NE2F1", {{100, 200, 108, 192}, {100, 200, 104, 204}}, {104, 204}},
      {"B M+1,1 then R1", "BM+1,1R1", {{104, 204, 108, 204}}, {108, 204}},
      {"B survives C: BC4R5 moves without drawing", "BC4R5", {}, {120, 200}, 4.0f, 0.0f,
       RunResult::Completed, 4},
      {"B and N together: nothing drawn, nothing moved", "NBR2R1", {{100, 200, 104, 200}},
       {104, 200}},
      {"M3,7 is absolute", "M3,7", {{3, 7, 3, 30}}, {3, 7}, 4.0f, 0.0f, RunResult::Completed,
       FG, {3, 30}},
      {"M3,7 is absolute at any scale", "S64M3,7", {{3, 7, 3, 30}}, {3, 7}, 16.0f, 0.0f,
       RunResult::Completed, FG, {3, 30}},
      {"M +3,7 is absolute: a blank follows M", "M +3,7", {{3, 7, 3, 30}}, {3, 7}, 4.0f, 0.0f,
       RunResult::Completed, FG, {3, 30}},
      {"M+3,7 is relative",
       "M+3,7",
       {{100, 200, 100, 201}, {101, 202, 101, 203}, {102, 204, 102, 205}, {103, 206, 103, 208},
        {104, 209, 104, 210}, {105, 211, 105, 212}, {106, 213, 106, 215}, {107, 216, 107, 217},
        {108, 218, 108, 219}, {109, 220, 109, 222}, {110, 223, 110, 224}, {111, 225, 111, 226},
        {112, 227, 112, 228}},
       {112, 228}},
      {"M3,-7 is relative: a negative number",
       "M3,-7",
       {{100, 199, 100, 200}, {101, 197, 101, 198}, {102, 195, 102, 196}, {103, 192, 103, 194},
        {104, 190, 104, 191}, {105, 188, 105, 189}, {106, 185, 106, 187}, {107, 183, 107, 184},
        {108, 181, 108, 182}, {109, 178, 109, 180}, {110, 176, 110, 177}, {111, 174, 111, 175},
        {112, 172, 112, 173}},
       {112, 172}},
      {"-0 is not negative: BM-0,0 is absolute", "BM-0,0R1", {{0, 0, 4, 0}}, {4, 0}},
      {"relative moves turn with the angle", "A1M+1,0", {{100, 196, 100, 200}}, {100, 196},
       4.0f, DEG90},
      {"TA45 M+2,0: 6 right and 6 up", "TA45M+2,0", {{100, 200, 106, 194}}, {106, 194}, 4.0f,
       DEG45},
      {"TA90 R1 moves up", "TA90R1", {{100, 196, 100, 200}}, {100, 196}, 4.0f, DEG90},
      {"A1 R1 moves up", "A1R1", {{100, 196, 100, 200}}, {100, 196}, 4.0f, DEG90},
      {"A2 R1 moves left", "A2R1", {{96, 200, 100, 200}}, {96, 200}, 4.0f, 3.1415927410125732f},
      {"A5 is A1", "A5R1", {{100, 196, 100, 200}}, {100, 196}, 4.0f, DEG90},
      {"A-1 is A3: R1 moves down", "A-1R1", {{100, 200, 100, 204}}, {100, 204}, 4.0f, DEG270},
      {"S0 R5 sets only the pen's pixel", "S0R5", {pt(100, 200)}, {100, 200}, 0.0f},
      {"S8 R1: scale 2", "S8R1", {{100, 200, 102, 200}}, {102, 200}, 2.0f},
      {"a letter that is no command is skipped", "Q5R1", {{100, 200, 104, 200}}, {104, 200}},
      {"lower case", "r2d1", {{100, 200, 108, 200}, {108, 200, 108, 204}}, {108, 204}},
      {"separators are skipped", "R1; ,D1", {{100, 200, 104, 200}, {104, 200, 104, 204}},
       {104, 204}},
      {"bytes that are not ASCII letters are skipped", "\xe9R1\xff", {{100, 200, 104, 200}},
       {104, 200}},
      {"C270 draws in 14", "C270R1", {{100, 200, 104, 200, 14}}, {104, 200}, 4.0f, 0.0f,
       RunResult::Completed, 14},
      {"C-1 is 255", "C-1R1", {{100, 200, 104, 200, 255}}, {104, 200}, 4.0f, 0.0f,
       RunResult::Completed, 255},
      {"U0 keeps its turn for the next command: U0R5 moves up", "U0R5",
       {{100, 180, 100, 200}}, {100, 180}},
      {"E0 leaves its eighth turn and length factor: E0D1 goes as F1", "E0D1",
       {{100, 200, 104, 204}}, {104, 204}},
      {"U-3 takes 11 steps down", "U-3", {{100, 200, 100, 211}}, {100, 211}},
      {"D3 takes 12", "D3", {{100, 200, 100, 212}}, {100, 212}},
      {"a negative scale reverses", "S-16R1", {{97, 200, 100, 200}}, {97, 200}, -4.0f},
      {"a count after blanks and a tab", "R \t2", {{100, 200, 108, 200}}, {108, 200}},
      {"-+ reads a negative count", "R-+1", {{97, 200, 100, 200}}, {97, 200}},
      {"a blank after the sign", "R- 2", {{93, 200, 100, 200}}, {93, 200}},
      {"+ alone", "R+2", {{100, 200, 108, 200}}, {108, 200}},
      {"+- is no number: count 1, the rest is skipped", "R+-2", {{100, 200, 104, 200}},
       {104, 200}},
      {"a sign without digits: the next command still runs", "R-D1",
       {{100, 200, 104, 200}, {104, 200, 104, 204}}, {104, 204}},
      {"the run ends at a zero byte", "R1\0D5"s, {{100, 200, 104, 200}}, {104, 200}},
      {"pixels of the pen's own pixel -0.5 truncate to column 0", "R1",
       {{0, 100, 3, 100}}, {3, 100}, 4.0f, 0.0f, RunResult::Completed, FG, {-1, 100}},
      {"the pen snaps with floor, pixels truncate", "L1", {{0, 100, 2, 100}}, {-2, 100}, 4.0f,
       0.0f, RunResult::Completed, FG, {2, 100}},
      {"a stroke is clipped pixel by pixel", "R5", {{630, 100, 639, 100}}, {650, 100}, 4.0f,
       0.0f, RunResult::Completed, FG, {630, 100}},
      {"R4T draws R4 and ends without storing the pen", "R4T", {{100, 200, 116, 200}},
       {100, 200}, 4.0f, 0.0f, RunResult::EndedEarly},
      {"M3 ,4 ends without drawing", "M3 ,4", {}, {100, 200}, 4.0f, 0.0f, RunResult::EndedEarly},
      {"a line drawn before an early end has moved the pen", "M+2,0M+1",
       {{100, 200, 108, 200}}, {108, 200}, 4.0f, 0.0f, RunResult::EndedEarly},
      {"empty text", "", {}, {100, 200}},
  };
  // clang-format on
  for (const Case& c : cases) {
    clear_screen();
    pen_state() = PenState{};
    set_colors(FG, BG);
    check_case(c);
  }
}

// Numbers wrap modulo 2^32 instead of overflowing; "S" shows the value read.
TEST_F(DrawString, NumbersWrapModulo2To32) {
  struct Row {
    const char* text;
    float scale;
  };
  // clang-format off
  const Row rows[] = {
      {"S4294967312", 4.0f},            // 2^32 + 16
      {"S-4294967280", 4.0f},           // -(2^32 - 16)
      {"S4294967295", -0.25f},          // 2^32 - 1 reads as -1
      {"S-4294967295", 0.25f},
      {"S2147483648", -536870912.0f},   // 2^31 reads as the smallest int
      {"S-2147483648", -536870912.0f},
      {"S2147483647", 536870912.0f},    // 536870911.75 in single precision
      {"S99999999999", 303938048.0f},   // 1215752191 / 4
      {"S000000000000000000016", 4.0f},
      {"S-+ 8", -2.0f},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    pen_state() = PenState{};
    EXPECT_EQ(run_draw_string(row.text), RunResult::Completed);
    EXPECT_EQ(pen_state().scale, row.scale);
  }
}

// Every command that needs a number and finds none, "M" without its comma, "T" without
// "A" and an unknown "X" number end the run there. What was drawn and set before stays;
// nothing after runs; the pen keeps its value from before the run.
TEST_F(DrawString, MalformedCommandsEndTheRun) {
  const char* bad[] = {"A",  "A-",  "C",    "C+-3", "C- +3", "S",     "S,",    "TA",    "TA x",
                       "T",  "TB1", "T A1", "tc1",  "P",     "P5,",   "P5, x", "P,5",   "X",
                       "X7", "M",   "M5",   "M5,",  "M5;5",  "M5 ,5", "M+,5",  "Mx1,1", "M-,5"};
  for (const char* b : bad) {
    SCOPED_TRACE("\""s + b + "\"");
    clear_screen();
    pen_state() = PenState{};
    set_colors(FG, BG);
    place_pen(100, 200);
    const std::string text = "C5S8TA180R1"s + b + "C9S16A0D1";
    EXPECT_EQ(run_draw_string(text), RunResult::EndedEarly);
    expect_screen(image_of({{98, 200, 100, 200, 5}}));
    EXPECT_EQ(pen().x, 100.0f);
    EXPECT_EQ(pen().y, 200.0f);
    EXPECT_EQ(foreground(), 5);
    EXPECT_EQ(pen_state().scale, 2.0f);
    EXPECT_EQ(pen_state().angle, 3.1415927410125732f);
    EXPECT_TRUE(test_support::screen_lock_is_free());
  }
}

TEST_F(DrawString, FillAroundThePen) {
  // A 17 x 17 outline in 14, the pen moved inside without drawing, then a fill of 5
  // bounded by 14. The seed is the pixel centre, which the fill rounds one pixel right
  // of and below the pen's pixel; the interior is connected, so that does not show.
  const std::string outline = "C14R4D4L4U4BF1";
  const std::vector<Seg> box = {{100, 200, 116, 200, 14},
                                {116, 200, 116, 216, 14},
                                {100, 216, 116, 216, 14},
                                {100, 200, 100, 216, 14}};
  Image filled = image_of(box);
  for (int y = 201; y <= 215; ++y) paint(filled, {{101, y, 115, y, 5}});

  EXPECT_EQ(run_draw_string(outline + "P5,14"), RunResult::Completed);
  expect_screen(filled);
  EXPECT_EQ(pen().x, 104.0f);
  EXPECT_EQ(pen().y, 204.0f);
  EXPECT_EQ(foreground(), 14);

  // A run that ends early after a fill keeps the pen where the fill put it, the seed
  // (104.5, 204.5); the next run starts from there plus half a pixel.
  clear_screen();
  place_pen(100, 200);
  EXPECT_EQ(run_draw_string(outline + "P5,14S"), RunResult::EndedEarly);
  expect_screen(filled);
  EXPECT_EQ(pen().x, 104.5f);
  EXPECT_EQ(pen().y, 204.5f);
  EXPECT_EQ(run_draw_string("R1"), RunResult::Completed);
  paint(filled, {{105, 205, 109, 205, 14}});
  expect_screen(filled);
  EXPECT_EQ(pen().x, 109.0f);
  EXPECT_EQ(pen().y, 205.0f);

  // The fill starts from the pixel right of and below the pen's: with a border just
  // right of the pen nothing is filled, one pixel further left fills the left side.
  clear_screen();
  EXPECT_EQ(run_draw_string("C14BM101,0M101,479BM100,200P5,14"), RunResult::Completed);
  const Image wall = image_of({{101, 0, 101, 479, 14}});
  expect_screen(wall);
  EXPECT_EQ(run_draw_string("BM99,200P5,14"), RunResult::Completed);
  Image left = wall;
  for (int y = 0; y < SCREEN_HEIGHT; ++y) paint(left, {{0, y, 100, y, 5}});
  expect_screen(left);

  // One colour is both fill and border; colours are reduced to 0..255.
  clear_screen();
  place_pen(100, 200);
  EXPECT_EQ(run_draw_string(outline + "P270"), RunResult::Completed);
  Image solid = image_of(box);
  for (int y = 201; y <= 215; ++y) paint(solid, {{101, y, 115, y, 14}});
  expect_screen(solid);
}

TEST_F(DrawString, StateCarriesOverBetweenRuns) {
  EXPECT_EQ(run_draw_string("S8"), RunResult::Completed);
  EXPECT_EQ(run_draw_string("TA90"), RunResult::Completed);
  EXPECT_EQ(run_draw_string("C3"), RunResult::Completed);
  EXPECT_EQ(run_draw_string("R1"), RunResult::Completed);  // up 2 pixels in colour 3
  EXPECT_EQ(run_draw_string("A0BM200,100R1"), RunResult::Completed);
  EXPECT_EQ(run_draw_string("D1"), RunResult::Completed);  // continues from (202, 100)
  expect_screen(
      image_of({{100, 198, 100, 200, 3}, {200, 100, 202, 100, 3}, {202, 100, 202, 102, 3}}));
  EXPECT_EQ(pen().x, 202.0f);
  EXPECT_EQ(pen().y, 102.0f);
  EXPECT_EQ(pen_state().scale, 2.0f);
}

TEST_F(DrawString, MarksTheRowsItDraws) {
  headless::refresh_pass();
  ASSERT_EQ(run_draw_string("R1D1"), RunResult::Completed);
  for (int y = 0; y < SCREEN_HEIGHT; ++y)
    EXPECT_EQ(headless::row_marked(y), y >= 200 && y <= 204) << "row " << y;
}

// ---- "X" and the registry -----------------------------------------------------------

TEST_F(DrawString, NestedRunsShareStateAndTheEnclosingRunGoesOn) {
  register_draw_string(2, "C4R1");
  register_draw_string(3, "R1T");  // ends early
  register_draw_string(4, "S8");

  // The nested colour stays in force; D1 starts from the enclosing run's own position.
  EXPECT_EQ(run_draw_string("X2D1"), RunResult::Completed);
  expect_screen(image_of({{100, 200, 104, 200, 4}, {100, 200, 100, 204, 4}}));
  EXPECT_EQ(pen().y, 204.0f);
  EXPECT_EQ(pen().x, 100.0f);

  clear_screen();
  place_pen(100, 200);
  set_colors(FG, BG);
  EXPECT_EQ(run_draw_string("X3D1"), RunResult::Completed);
  expect_screen(image_of({{100, 200, 104, 200}, {100, 200, 100, 204}}));

  clear_screen();
  place_pen(100, 200);
  EXPECT_EQ(run_draw_string("X4R1"), RunResult::Completed);
  expect_screen(image_of({{100, 200, 102, 200}}));
  EXPECT_EQ(pen_state().scale, 2.0f);
}

TEST_F(DrawString, NestedRunStartsFromThePenOfTheLatestLine) {
  register_draw_string(2, "C4R1");
  // M leaves the pen at (104, 200), where the nested run starts; the enclosing run
  // then completes from its own position and overwrites the pen.
  EXPECT_EQ(run_draw_string("M+1,0X2BL1"), RunResult::Completed);
  expect_screen(image_of({{100, 200, 104, 200}, {104, 200, 108, 200, 4}}));
  EXPECT_EQ(pen().x, 100.0f);
  EXPECT_EQ(pen().y, 200.0f);
}

TEST_F(DrawString, RegistryReplacesAndClears) {
  register_draw_string(-5, "R1");
  register_draw_string(-5, "D1");
  EXPECT_EQ(run_draw_string("X-5"), RunResult::Completed);
  expect_screen(image_of({{100, 200, 100, 204}}));
  clear_draw_strings();
  EXPECT_EQ(run_draw_string("X-5"), RunResult::EndedEarly);
  EXPECT_TRUE(test_support::screen_lock_is_free());
}

TEST_F(DrawString, SelfRunningStringStopsAtTheDepthBound) {
  // Each level draws a line 4 pixels on, which moves the pen, then runs itself again.
  register_draw_string(1, "M+1,0X1");
  EXPECT_EQ(run_draw_string("X1"), RunResult::Completed);
  expect_screen(image_of({{100, 200, 100 + 4 * MAX_DRAW_STRING_DEPTH, 200}}));
  // The outermost run moved nowhere itself and stores its own position last.
  EXPECT_EQ(pen().x, 100.0f);
  EXPECT_TRUE(test_support::screen_lock_is_free());

  // Two strings that run each other end the same way.
  clear_screen();
  place_pen(100, 200);
  register_draw_string(7, "X8");
  register_draw_string(8, "M+1,0X7");
  EXPECT_EQ(run_draw_string("X7"), RunResult::Completed);
  expect_screen(image_of({{100, 200, 100 + 4 * (MAX_DRAW_STRING_DEPTH / 2), 200}}));
}

// ---- The screen lock --------------------------------------------------------------

TEST_F(DrawString, LockIsFreeHoweverARunEnds) {
  register_draw_string(1, "R1M+1,1P3X1");
  register_draw_string(2, "R1T");
  const char* texts[] = {"R1", "M+1,1P3", "X1", "X2", "X9", "R1T", "M5", "P", "BM5,5R99999999"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    run_draw_string(t);
    EXPECT_TRUE(test_support::screen_lock_is_free());
  }
  int surface_stand_in = 0;
  EXPECT_EQ(run_draw_string("R1", reinterpret_cast<Surface*>(&surface_stand_in)),
            RunResult::Unsupported);
  EXPECT_TRUE(test_support::screen_lock_is_free());
  headless::reset();
  EXPECT_EQ(run_draw_string("R1"), RunResult::NoScreen);
  EXPECT_TRUE(test_support::screen_lock_is_free());
}

// With a real refresh thread presenting while runs draw, the picture comes out the
// same as without one (run under ThreadSanitizer, a pixel written without the lock
// shows up as a race).
TEST_F(DrawString, DrawsUnderTheLockWhileTheRefreshThreadRuns) {
  register_draw_string(1, "TA33R40M+5,-3");
  const std::vector<std::string> texts = {"BM10,10S8R30D20L30U20", "BF2P6,12", "X1",
                                          "BM320,240TA0C9E10F10G10H10", "S99999999R99999999"};
  auto draw_all = [&] {
    set_colors(FG, BG);
    clear_screen();
    pen_state() = PenState{};
    for (int round = 0; round < 20; ++round)
      for (const std::string& t : texts) run_draw_string(t);
  };
  draw_all();
  const Image alone(headless::screen(), headless::screen() + blank_image().size());
  headless::reset();
  headless::use_refresh_thread(1);
  headless::open_default_screen();
  draw_all();
  headless::stop_refresh_thread();
  expect_screen(alone);
  EXPECT_TRUE(test_support::screen_lock_is_free());
}

// ---- Screens and targets ----------------------------------------------------------

TEST_F(DrawString, NoScreenOpenChangesNothing) {
  headless::reset();
  for (const char* t : {"S8A1C5R1M+1,1", "TA45", "P3", "X1"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(run_draw_string(t), RunResult::NoScreen);
    EXPECT_EQ(pen_state().scale, 4.0f);
    EXPECT_EQ(pen_state().angle, 0.0f);
    EXPECT_EQ(pen().x, 0.0f);
    EXPECT_EQ(pen().y, 0.0f);
    EXPECT_EQ(foreground(), 15);
  }
  const std::uint8_t* px = headless::screen();
  EXPECT_EQ(std::count(px, px + blank_image().size(), 0), static_cast<long>(blank_image().size()));
}

TEST_F(DrawString, OffScreenTargetIsUnsupportedAndChangesNothing) {
  int surface_stand_in = 0;
  auto* target = reinterpret_cast<Surface*>(&surface_stand_in);
  EXPECT_EQ(run_draw_string("S8TA45C5R1M+1,1P3", target), RunResult::Unsupported);
  expect_screen(blank_image());
  EXPECT_EQ(pen().x, 100.0f);
  EXPECT_EQ(pen_state().scale, 4.0f);
  EXPECT_EQ(pen_state().angle, 0.0f);
  EXPECT_EQ(foreground(), FG);
}

// ---- Long strokes -----------------------------------------------------------------

// A stroke stepped one step at a time, exactly as defined: the reference that long
// strokes, which the interpreter fast-forwards off the screen, must agree with.
struct PlainStroke {
  float x, y;
};

PlainStroke step_plainly(Image& img, float x, float y, float angle, std::int64_t steps, bool draw) {
  const double c = std::cos(static_cast<double>(angle));
  const double s = std::sin(static_cast<double>(angle));
  for (std::int64_t i = 0;; ++i) {
    if (draw && x > -1.0f && x < SCREEN_WIDTH && y > -1.0f && y < SCREEN_HEIGHT)
      img[static_cast<std::size_t>(static_cast<int>(y)) * SCREEN_WIDTH +
          static_cast<std::size_t>(static_cast<int>(x))] = FG;
    if (i == steps) return {x, y};
    x = static_cast<float>(x + c);
    y = static_cast<float>(y - s);
  }
}

struct LongStroke {
  float pen_x, pen_y;
  int degrees;
  std::int32_t steps;
  bool draw = true;
};

void check_long_stroke(const LongStroke& ls) {
  SCOPED_TRACE(::testing::Message()
               << "from (" << ls.pen_x << ", " << ls.pen_y << ") at " << ls.degrees << " degrees, "
               << ls.steps << " steps" << (ls.draw ? "" : ", not drawn"));
  clear_screen();
  pen_state() = PenState{};
  place_pen(ls.pen_x, ls.pen_y);
  // At scale 1 (S4) a count of n is n steps.
  const std::string text =
      "S4TA" + std::to_string(ls.degrees) + (ls.draw ? "R" : "BR") + std::to_string(ls.steps);
  ASSERT_EQ(run_draw_string(text), RunResult::Completed);

  Image want = blank_image();
  const float angle = static_cast<float>(ls.degrees * 0.017453292519943295);
  const float x0 = static_cast<float>(ls.pen_x + 0.5), y0 = static_cast<float>(ls.pen_y + 0.5);
  const PlainStroke end = step_plainly(want, x0, y0, angle, ls.steps, ls.draw);
  expect_screen(want);
  // The pen snaps to the centre of the end pixel in single precision, which from 2^23
  // on rounds an odd pixel's centre to the even pixel above it.
  auto snapped = [](float v) { return std::floor(static_cast<float>(std::floor(v) + 0.5)); };
  EXPECT_EQ(pen().x, snapped(end.x));
  EXPECT_EQ(pen().y, snapped(end.y));
}

TEST_F(DrawString, LongStrokesMatchPlainStepping) {
  // clang-format off
  const LongStroke strokes[] = {
      {-3000000, 250, 0, 3001000},          // from far left across the screen
      {16777218, 300, 180, 17000000},       // starts where a step of 1 is a rounding tie
      {16777218, 300, 0, 10000},            // a tie from an odd mantissa, then no more steps
      {-16777218, 300, 0, 16800000},        // ties on the way in from the left
      {0, 10000000, 90, 20000000},          // x creeps left by 4e-8 a step through tiny floats
      {320, 240, 1, 50000},                 // shallow, out through the right edge
      {-5000, -5000, -45, 20000},           // in through the top-left corner
      {-100000, 100000, 45, 300000},        // grazes the corner (0, 0)
      {700, 100, 179, 100000},              // in from the right
      {100, 100, 271, 60000},               // down
      {320, 240, 1000003, 30000},           // a huge angle
      {30000000, 240, 180, 10000000},       // stands still off the screen
      {0, 0, 33, 5000000, false},           // not drawn: only the end point counts
      {-2000000, -1500000, -37, 2600000},   // a long slant through the screen
      {14811136, -33, 0, 66247, false},     // ends on an odd pixel above 2^23
  };
  // clang-format on
  for (const LongStroke& ls : strokes) check_long_stroke(ls);

  // Strokes aimed through a random point of the screen from a random distance back.
  std::uint64_t seed = 12345;
  auto next = [&seed](std::uint64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % n;
  };
  for (int i = 0; i < 40; ++i) {
    const int degrees = static_cast<int>(next(360));
    const auto steps = static_cast<std::int32_t>(5000 + next(400000));
    const double back = static_cast<double>(next(static_cast<std::uint64_t>(steps)));
    const double a = degrees * 0.017453292519943295;
    const float px =
        std::floor(static_cast<float>(next(640)) - static_cast<float>(back * std::cos(a)));
    const float py =
        std::floor(static_cast<float>(next(480)) + static_cast<float>(back * std::sin(a)));
    check_long_stroke({px, py, degrees, steps});
  }
}

// Strokes of billions of steps end at once, where stepping would have ended.
TEST_F(DrawString, HugeStrokesEndWhereSteppingWould) {
  // clang-format off
  const std::vector<Case> cases = {
      // At 2^24 a step of 1 is a tie that rounds back: the stroke stands still there.
      {"S99999999R99999999", "S99999999R99999999", {{100, 200, 639, 200}}, {16777216, 200},
       25000000.0f},
      {"S2147483647R2147483647", "S2147483647R2147483647", {{100, 200, 639, 200}},
       {16777216, 200}, 536870912.0f},
      {"S99999999U99999999: x stays at 100.5", "S99999999U99999999", {{100, 0, 100, 200}},
       {100, -16777216}, 25000000.0f},
      // A count read as the smallest int at that scale: reversed, to the left.
      {"S16R2147483648", "S16R2147483648", {{0, 200, 100, 200}}, {-16777216, 200}},
      {"M+99999999,0 at a big scale: saturated line", "S2147483647M+99999999,0",
       {{100, 200, 639, 200}}, {53687091200000000.0f, 200}, 536870912.0f},
      {"M-99999999,-99999999 at a big scale", "S2147483647M-99999999,-99999999",
       {{0, 0, 100, 100}}, {-53687091200000000.0f, -53687091200000000.0f}, 536870912.0f, 0.0f,
       RunResult::Completed, FG, {100, 100}},
  };
  // clang-format on
  for (const Case& c : cases) {
    clear_screen();
    pen_state() = PenState{};
    set_colors(FG, BG);
    check_case(c);
  }
}

}  // namespace
