// Fuzz target: arbitrary draw strings on the headless screen. The input is split at
// newlines: the first part is run, the others are made known for "X" under 1, 2, ...
// Afterwards the run must have ended, let go of the screen lock, written nothing
// outside the screen (the sanitizers catch stray writes beyond the pixel array; the
// checks here catch writes that land in the presented picture beside it), and marked
// every row it changed.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "draw_string.h"
#include "headless.h"
#include "platform.h"
// Shared with the tests, from their folder (it needs no GoogleTest).
#include "screen_lock_probe.h"

namespace {

constexpr int GROUND = 1;  // the background the screen is cleared to
constexpr std::size_t MAX_STRINGS = 8;
constexpr std::size_t MAX_INPUT = 4096;

// Bounds on the work one input can cause, so that each stays quick: nested runs
// multiply it (a string that runs itself twice would run 2^16 times at the depth
// bound), and each fill may visit every pixel of the screen, so fills stay in the
// string that is run, out of the nested ones. Occurrences past a bound become "Q", a
// letter the interpreter skips.
constexpr int MAX_X_IN_MAIN = 4;
constexpr int MAX_X_IN_REGISTERED = 1;
constexpr int MAX_FILLS_IN_MAIN = 4;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "draw_string_fuzz: %s\n", what);
  std::abort();
}

void cap_letter(std::string& text, char upper, int keep, int& seen) {
  for (char& ch : text) {
    if (ch != upper && ch != upper - 'A' + 'a') continue;
    if (++seen > keep) ch = 'Q';
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > MAX_INPUT) return -1;  // not worth keeping in the corpus
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n' && parts.size() < MAX_STRINGS)
      parts.emplace_back();
    else
      parts.back().push_back(static_cast<char>(data[i]));
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    int xs = 0, fills = 0;
    cap_letter(parts[i], 'X', i == 0 ? MAX_X_IN_MAIN : MAX_X_IN_REGISTERED, xs);
    cap_letter(parts[i], 'P', i == 0 ? MAX_FILLS_IN_MAIN : 0, fills);
  }

  headless::reset();
  headless::open_default_screen();
  set_colors(14, GROUND);
  clear_screen();
  headless::refresh_pass();  // presents the cleared screen and clears every mark
  pen_state() = PenState{};
  clear_draw_strings();
  for (std::size_t i = 1; i < parts.size(); ++i)
    register_draw_string(static_cast<std::int32_t>(i), parts[i]);

  const RunResult result = run_draw_string(parts[0]);

  if (result != RunResult::Completed && result != RunResult::EndedEarly)
    fail("a run on the open screen was refused");
  if (!test_support::screen_lock_is_free()) fail("the screen lock is still held after the run");
  {
    std::lock_guard lock(screen_lock());
    // A completed run leaves the pen on a whole pixel. One that ended early leaves it
    // where its last line ended (whole) or at its last fill's seed, a pixel centre.
    const PenPosition pen = get_pen();
    const float step = result == RunResult::Completed ? 1.0f : 0.5f;
    if (std::fmod(pen.x, step) != 0.0f || std::fmod(pen.y, step) != 0.0f)
      fail("the pen is off the pixel grid");
    const int colour = foreground_color();
    if (colour < 0 || colour > 255) fail("the colour left the screen's range");
  }
  // Nothing presented during the run (no refresh pass ran), so the presented picture
  // is still the cleared screen; every row drawn on is marked for the next pass.
  // Whole rows at a time: a pixel-by-pixel loop here would be traced for the fuzzer's
  // feedback on every comparison and slow each input down many times.
  static const std::vector<std::uint8_t> ground_row(SCREEN_WIDTH, GROUND);
  for (int y = 0; y < SCREEN_HEIGHT; ++y) {
    const std::size_t at = static_cast<std::size_t>(y) * SCREEN_WIDTH;
    if (std::memcmp(headless::presented() + at, ground_row.data(), SCREEN_WIDTH) != 0)
      fail("the presented picture was written");
    if (std::memcmp(headless::screen() + at, ground_row.data(), SCREEN_WIDTH) != 0 &&
        !headless::row_marked(y))
      fail("a changed row is not marked");
  }
  if (!read_key().empty()) fail("the key buffer was written");
  return 0;
}
