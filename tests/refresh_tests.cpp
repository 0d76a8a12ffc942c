// The refresh thread beside a drawing thread: pictures are presented whole once their
// drawing pauses, a program that never pauses is still shown, and the key table and
// buffer stay consistent while both threads run (these also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "headless.h"
#include "platform.h"

namespace {

using namespace std::chrono_literals;

// The area the drawing thread clears and redraws, like the key figure: a box
// cleared to colour 1, then lines drawn over it, with a short gap in between.
constexpr int BOX_X0 = 100, BOX_Y0 = 250, BOX_X1 = 540, BOX_Y1 = 350;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch()).count();
}

// When the drawing thread began clearing the area for the picture now being drawn;
// 0 while the picture is complete.
std::atomic<std::int64_t> redraw_started{0};

void draw_picture(std::chrono::microseconds gap) {
  redraw_started = now_ns();
  fill_box(BOX_X0, BOX_Y0, BOX_X1, BOX_Y1, 1);
  // A busy gap: a sleep this short would often overshoot the quiet time.
  const auto gap_end = std::chrono::steady_clock::now() + gap;
  while (std::chrono::steady_clock::now() < gap_end) {
  }
  for (int i = 0; i < 11; ++i) draw_line(112 + 36 * i, 260, 120 + 36 * i, 340, 14);
  redraw_started = 0;
}

// True when the presented picture has none of the lines in it.
bool lines_missing(const std::uint8_t* shown) {
  for (int y = 260; y <= 340; ++y)
    for (int i = 0; i < 11; ++i)
      for (int x = 112 + 36 * i; x <= 120 + 36 * i; ++x)
        if (shown[y * SCREEN_WIDTH + x] == 14) return false;
  return true;
}

class RefreshThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    headless::open_default_screen();
    draw_picture(0us);
  }
  void TearDown() override { headless::reset(); }
};

TEST_F(RefreshThreadTest, APictureClearedAndRedrawnInBurstsIsNeverPresentedHalfDone) {
  // A half-done picture may be shown only when its drawing really paused for the
  // quiet time (a drawing thread descheduled on a busy machine) or kept on past the
  // bound; any other half-done frame means the pass did not wait for the pause.
  // The quiet time the platform waits for: 300 us.
  constexpr std::int64_t quiet_ns = 300'000;
  std::atomic<int> frames{0}, blank{0}, excused{0};
  headless::set_present_observer([&](const std::uint8_t* shown) {
    ++frames;
    if (!lines_missing(shown)) return;
    const std::int64_t started = redraw_started;
    if (headless::last_present_forced() || (started != 0 && now_ns() - started >= quiet_ns)) ++excused;
    else ++blank;
  });
  headless::start_refresh_thread(10);
  // Bursts every 2 ms with a 200 us gap between clearing and redrawing: without
  // waiting for the pause, roughly one pass in ten would land in a gap.
  const auto end = std::chrono::steady_clock::now() + 2s;
  int bursts = 0;
  while (std::chrono::steady_clock::now() < end) {
    draw_picture(200us);
    fill_box(0, 0, 10, 10, bursts % 2 ? 3 : 4);  // something that changes, to be shown
    ++bursts;
    std::this_thread::sleep_for(2ms);
  }
  headless::stop_refresh_thread();
  headless::set_present_observer(nullptr);
  EXPECT_GT(frames.load(), 20) << bursts << " bursts";
  EXPECT_EQ(blank.load(), 0) << "of " << frames.load() << " frames (" << excused.load()
                              << " more half done while drawing had paused)";
}

TEST_F(RefreshThreadTest, DrawingWithoutPauseIsStillPresented) {
  std::atomic<int> frames{0};
  headless::set_present_observer([&](const std::uint8_t*) { ++frames; });
  headless::start_refresh_thread(10);
  const auto end = std::chrono::steady_clock::now() + 500ms;
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) fill_box(0, 0, 50, 50, i % 2 ? 3 : 4);
  headless::stop_refresh_thread();
  headless::set_present_observer(nullptr);
  // About one pass in 10 ms, each presenting within its bound of a few ms; without
  // the bound no frame at all would be presented.
  EXPECT_GE(frames.load(), 10);
}

TEST_F(RefreshThreadTest, KeysAndBufferStayConsistentWhileBothThreadsRun) {
  headless::start_refresh_thread(1);
  headless::set_key(SCAN_SPACE, true);
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!key_down(SCAN_SPACE) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(key_down(SCAN_SPACE));
  std::atomic<bool> typed{false};
  std::thread typist([&] {
    for (int i = 0; i < 1000; ++i) headless::push_entry(std::string(1, static_cast<char>('a' + i % 26)));
    typed = true;
  });
  int read = 0;
  while (!typed && std::chrono::steady_clock::now() < deadline) {
    if (!read_key().empty()) ++read;
    draw_line(0, 0, static_cast<float>(read % 640), 479, read % 256);
  }
  typist.join();
  while (!read_key().empty()) ++read;
  headless::stop_refresh_thread();
  EXPECT_LE(read, 1000);
  EXPECT_GT(read, 0);
}

}  // namespace
