// One refresh pass over 100 marked rows: rows drawn over with the pixels already shown
// (the key redrawn on every waiting pass), and rows that really changed, converted
// through the palette into a 32-bit window buffer as the SDL backend does. Also a pass
// with nothing marked, the cost of every quiet pass, and the program's entry into its
// pause over the key redrawn over itself, the cost of every waiting look.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "core.h"
#include "headless.h"
#include "palette.h"
#include "platform.h"

namespace {

constexpr int ROWS = 100;
constexpr int FIRST_ROW = 250;  // the key's box, 100 rows of it

// Stands in for the window: the same per-row palette conversion into 32-bit pixels.
struct WindowBuffer final : core::RefreshBackend {
  std::uint32_t lut[256] = {};
  std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(SCREEN_WIDTH * SCREEN_HEIGHT);
  WindowBuffer() {
    for (int i = 0; i < 256; ++i) {
      const Rgb c = palette_rgb(i);
      lut[i] = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    }
  }
  void handle_messages() override {}
  void present_rows(const std::uint8_t (*src)[SCREEN_WIDTH], const int* rows, int count) override {
    for (int i = 0; i < count; ++i) {
      std::uint32_t* out = &pixels[static_cast<std::size_t>(rows[i]) * SCREEN_WIDTH];
      for (int x = 0; x < SCREEN_WIDTH; ++x) out[x] = lut[src[rows[i]][x]];
    }
    benchmark::DoNotOptimize(pixels.data());
  }
};

void fresh_screen(WindowBuffer& window) {
  headless::reset();
  headless::open_default_screen();
  std::lock_guard lk(core::screen_mutex());
  core::refresh_pass_locked(window);  // everything shown once
}

void BM_RefreshPassRowsUnchanged(benchmark::State& st) {
  WindowBuffer window;
  fresh_screen(window);
  for (auto _ : st) {
    std::lock_guard lk(core::screen_mutex());
    for (int y = FIRST_ROW; y < FIRST_ROW + ROWS; ++y) core::mark_row(y);
    benchmark::DoNotOptimize(core::refresh_pass_locked(window));
  }
}
BENCHMARK(BM_RefreshPassRowsUnchanged);

void BM_RefreshPassRowsChanged(benchmark::State& st) {
  WindowBuffer window;
  fresh_screen(window);
  int colour = 1;
  for (auto _ : st) {
    std::lock_guard lk(core::screen_mutex());
    colour ^= 15;  // 1 and 14 in turn, so every row differs from what is shown
    for (int y = FIRST_ROW; y < FIRST_ROW + ROWS; ++y) set_pixel(320, y, colour);
    benchmark::DoNotOptimize(core::refresh_pass_locked(window));
  }
}
BENCHMARK(BM_RefreshPassRowsChanged);

void BM_RefreshPassNothingMarked(benchmark::State& st) {
  WindowBuffer window;
  fresh_screen(window);
  for (auto _ : st) {
    std::lock_guard lk(core::screen_mutex());
    benchmark::DoNotOptimize(core::refresh_pass_locked(window));
  }
}
BENCHMARK(BM_RefreshPassNothingMarked);

void BM_PauseEntryRowsUnchanged(benchmark::State& st) {
  WindowBuffer window;
  fresh_screen(window);
  for (auto _ : st) {
    {
      std::lock_guard lk(core::screen_mutex());
      for (int y = FIRST_ROW; y < FIRST_ROW + ROWS; ++y) core::mark_row(y);
    }
    const core::ProgramPause pause(25);  // drops the marks; nothing to wake for
    benchmark::DoNotOptimize(pause.present_asked());
  }
}
BENCHMARK(BM_PauseEntryRowsUnchanged);

}  // namespace
