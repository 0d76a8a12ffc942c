// The drawing of one pass of the main loop, on the headless screen after the start-up
// screen: the key redrawn raised over itself (every waiting pass), the score readout
// redrawn during a hold (its value changing every fourth pass, as tenths do at a 25 ms
// poll), the pressed/raised change at the start and end of a hold, and both at once.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "artwork.h"
#include "draw_string.h"
#include "headless.h"
#include "platform.h"

namespace {

constexpr int SCORE_X = 4;
constexpr int SCORE_Y = 26;

// The start-up screen as the game leaves it before its first pass.
void start_up_screen() {
  headless::reset();
  headless::open_default_screen();
  pen_state() = PenState{};
  set_colors(14, 1);
  clear_screen();
  draw_title_screen();
  draw_number(0, 536, 26);
  draw_key_figure(0);
  headless::refresh_pass();
}

void BM_KeyRaisedOverItself(benchmark::State& st) {
  start_up_screen();
  for (auto _ : st) draw_key_figure(0);
}
BENCHMARK(BM_KeyRaisedOverItself);

void BM_KeyPoseChange(benchmark::State& st) {
  start_up_screen();
  int pose = 0;
  for (auto _ : st) draw_key_figure(pose ^= 1);
}
BENCHMARK(BM_KeyPoseChange);

void BM_ScoreReadoutDuringHold(benchmark::State& st) {
  start_up_screen();
  draw_key_figure(1);
  std::int32_t pass = 0;
  for (auto _ : st) {
    draw_number(1234 + pass / 4, SCORE_X, SCORE_Y);
    ++pass;
  }
}
BENCHMARK(BM_ScoreReadoutDuringHold);

// A readout of ten digits, every one of them drawn new.
void BM_ScoreReadoutAllDigitsChange(benchmark::State& st) {
  start_up_screen();
  std::int32_t pass = 0;
  for (auto _ : st) {
    draw_number((pass & 1) ? 12345678 : 87654321, SCORE_X, SCORE_Y);
    ++pass;
  }
}
BENCHMARK(BM_ScoreReadoutAllDigitsChange);

void BM_KeyAndReadout(benchmark::State& st) {
  start_up_screen();
  std::int32_t pass = 0;
  for (auto _ : st) {
    draw_key_figure(0);
    draw_number(1234 + pass / 4, SCORE_X, SCORE_Y);
    ++pass;
  }
}
BENCHMARK(BM_KeyAndReadout);

}  // namespace
