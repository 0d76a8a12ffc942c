// Micro-benchmarks of the draw-string interpreter on the headless screen: the game's
// pictures and strokes of a few hundred to billions of steps.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "draw_string.h"
#include "headless.h"
#include "platform.h"

namespace {

// The game's pictures, as the artwork draws them.
const std::string_view TITLE_GLYPHS[] = {
    "BD14U14M+6,+4M-6,+4",             // P
    "BR6L6D7R5BL5D7R6",                // E
    "D14R6",                           // L
    "BM+3,0M-3,+7M+3,+7M+3,-7M-3,-7",  // O
    "BR6M-6,+7M+6,+7",                 // C
    "BD14M+3,-14M+3,+14M-6,-6",        // A
    "D14M+6,-7M-6,-7",                 // D
    "BM+6,0M-6,+4M+6,+6M-6,+4",        // S
};
constexpr int TITLE_ORDER[] = {0, 1, 2, 3, 4, 5, 6, 1, 7};  // P E L O C A D E S

const std::string_view SCORE_LABEL[] = {
    "BM4,4BR1L1M+1,+2L1BR3L1U2R1BR1R1D2L1U2BR2R1D1L1U1D2U1M+1,+1",
    "BR2L1U2R1BD1L1",
};
constexpr std::string_view HIGH_LABEL = "BM585,4D2U1R1D1U2BR1D2BR2BU2L1D2R1U1BU1BR1D2U1R1U1D2";

const std::string_view KEY_RAISED[] = {
    "BM120,300M-2,+10M+104,0M-2,-10M-3,-6M+1,+8M+4,+8BM-4,-8M-96,0",
    "M-4,+8BM+4,-8M+1,-8M-3,+6BM+3,-6M+94,0",
};
const std::string_view KEY_PRESSED[] = {
    "BM120,300M-2,+10M+104,0M-2,-10M-3,-1M+1,+8M+4,+3BM-4,-3M-96,0",
    "M-4,+3BM+4,-3M+1,-8M-3,+1BM+3,-1M+94,0",
};

const std::string_view DIGIT_GLYPHS[] = {
    "BR2D4L2U4R2M-2,+4", "BR2D4", "R2D2L2D2R2", "R2D4L2BU2R2", "D2R2U2D4",
    "BR2L2D2R2D2L2",     "D2R2D2L2U2", "R2D4", "R2D4L2U4BD2R2", "R2D4BU2L2U2",
};

void open_screen_for_bench() {
  headless::reset();
  headless::open_default_screen();
  set_colors(14, 1);
  clear_screen();
  pen_state() = PenState{};
}

void BM_TitleWordAndLabels(benchmark::State& state) {
  open_screen_for_bench();
  std::vector<std::string> letters;
  for (int i = 0; i < 9; ++i)
    letters.push_back("BM" + std::to_string(56 + 60 * i) + ",120" +
                      std::string(TITLE_GLYPHS[TITLE_ORDER[i]]));
  for (auto _ : state) {
    run_draw_string("S32");
    for (const std::string& l : letters) run_draw_string(l);
    run_draw_string(SCORE_LABEL[0]);
    run_draw_string(SCORE_LABEL[1]);
    run_draw_string(HIGH_LABEL);
    run_draw_string("S16");
  }
  state.SetItemsProcessed(state.iterations() * 15);  // draw strings
}
BENCHMARK(BM_TitleWordAndLabels);

void BM_KeyFigure(benchmark::State& state) {
  open_screen_for_bench();
  const std::string_view* pose = state.range(0) ? KEY_PRESSED : KEY_RAISED;
  for (auto _ : state) {
    run_draw_string(pose[0]);
    run_draw_string(pose[1]);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_KeyFigure)->ArgName("pressed")->Arg(0)->Arg(1);

// A ten-digit readout: each digit is placed by one string and drawn by the next.
void BM_ReadoutDigits(benchmark::State& state) {
  open_screen_for_bench();
  std::vector<std::string> places;
  for (int i = 0; i < 10; ++i) places.push_back("BM" + std::to_string(4 + 10 * i) + ",26");
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      run_draw_string(places[static_cast<std::size_t>(i)]);
      run_draw_string(DIGIT_GLYPHS[i]);
    }
  }
  state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_ReadoutDigits);

// One stroke: across the screen (stepped one step at a time), and strokes that run
// far off the screen, which are fast-forwarded.
void BM_Stroke(benchmark::State& state, const char* text) {
  open_screen_for_bench();
  for (auto _ : state) {
    pen_state() = PenState{};
    run_draw_string(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Stroke, across_639_steps, "BM0,240S4R639");
BENCHMARK_CAPTURE(BM_Stroke, diagonal_677_steps, "BM0,0S4F479");
BENCHMARK_CAPTURE(BM_Stroke, slanted_4000_steps, "BM0,0S4TA-37R4000");
BENCHMARK_CAPTURE(BM_Stroke, slanted_100000_steps, "BM0,0S4TA-37R100000");
BENCHMARK_CAPTURE(BM_Stroke, from_far_off_3001000_steps, "BM0,250S4BL3000000R3001000");
BENCHMARK_CAPTURE(BM_Stroke, saturated_2147483647_steps, "S99999999R99999999");

}  // namespace
