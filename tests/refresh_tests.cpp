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

void draw_picture(std::chrono::microseconds gap) {
  fill_box(BOX_X0, BOX_Y0, BOX_X1, BOX_Y1, 1);
  if (gap.count() > 0) std::this_thread::sleep_for(gap);
  for (int i = 0; i < 11; ++i) draw_line(112 + 36 * i, 260, 120 + 36 * i, 340, 14);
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
  std::atomic<int> frames{0}, blank{0};
  headless::set_present_observer([&](const std::uint8_t* shown) {
    ++frames;
    if (lines_missing(shown)) ++blank;
  });
  headless::start_refresh_thread(10);
  // Bursts every 3 ms with a 150 us gap between clearing and redrawing: without
  // waiting for the pause, roughly one pass in twenty would land in a gap.
  const auto end = std::chrono::steady_clock::now() + 2s;
  int bursts = 0;
  while (std::chrono::steady_clock::now() < end) {
    draw_picture(150us);
    fill_box(0, 0, 10, 10, bursts % 2 ? 3 : 4);  // something that changes, to be shown
    ++bursts;
    std::this_thread::sleep_for(3ms);
  }
  headless::stop_refresh_thread();
  headless::set_present_observer(nullptr);
  EXPECT_GT(frames.load(), 20) << bursts << " bursts";
  EXPECT_EQ(blank.load(), 0) << "of " << frames.load() << " frames";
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
