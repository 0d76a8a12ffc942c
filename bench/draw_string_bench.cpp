// Micro-benchmarks of the draw-string interpreter on the headless screen: the game's
// pictures (the artwork's own tables) and strokes of a few hundred to billions of steps.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "artwork.h"
#include "draw_string.h"
#include "headless.h"
#include "platform.h"

namespace {

// The strokes of a letter of the title word.
std::string_view title_strokes(char letter) {
  for (const TitleGlyph& g : title_glyphs)
    if (g.letter == letter) return g.strokes;
  return {};
}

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
  for (std::size_t i = 0; i < title_word.size(); ++i)
    letters.push_back("BM" + std::to_string(56 + 60 * i) + ",120" +
                      std::string(title_strokes(title_word[i])));
  for (auto _ : state) {
    run_draw_string("S32");
    for (const std::string& l : letters) run_draw_string(l);
    run_draw_string(score_label[0]);
    run_draw_string(score_label[1]);
    run_draw_string(high_label);
    run_draw_string("S16");
  }
  // Draw strings: the letters, the two scale changes and the three label strings.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(letters.size() + 5));
}
BENCHMARK(BM_TitleWordAndLabels);

void BM_KeyFigure(benchmark::State& state) {
  open_screen_for_bench();
  const std::string_view* pose = state.range(0) ? key_pressed : key_raised;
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
      run_draw_string(digit_glyphs[i]);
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
