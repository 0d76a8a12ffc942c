// The refresh thread's decisions on a made-up clock (when to present, when to pass,
// what a wake between passes does), the program's pause, and the thread beside a
// drawing thread: pictures are presented whole once their drawing pauses, a program
// that never pauses is still shown, keys and pauses are taken between passes, and the
// key table and buffer stay consistent while both threads run (these also run under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core.h"
#include "headless.h"
#include "platform.h"

namespace {

using namespace std::chrono_literals;
using core::Clock;
using core::PresentDecision;

// ---- The decisions, on a made-up clock -----------------------------------------------

TEST(PresentDecision, PresentsOncePausedOrQuietAndAtTheBoundOtherwise) {
  const core::DeferPolicy policy{300us, 1000us, 4000us};
  const core::DeferPolicy at_once{0us, 1000us, 0us};
  const Clock::time_point pass{10s};
  struct Case {
    const char* name;
    Clock::duration since_pass;     // now - pass start
    Clock::duration since_drawing;  // now - last end of drawing
    bool marked;
    bool paused;
    const core::DeferPolicy* policy;
    PresentDecision want;
    // clang-format off
  } const cases[] = {
      {"nothing marked", 0us, 1s, false, false, &policy, PresentDecision::Nothing},
      {"nothing marked, paused", 0us, 1s, false, true, &policy, PresentDecision::Nothing},
      {"quiet for long", 0us, 1s, true, false, &policy, PresentDecision::Present},
      {"quiet exactly the quiet time", 0us, 300us, true, false, &policy, PresentDecision::Present},
      {"drawn 299 us ago", 0us, 299us, true, false, &policy, PresentDecision::Retry},
      {"drawn just now, paused", 0us, 0us, true, true, &policy, PresentDecision::Present},
      {"drawing, 3.999 ms into the pass", 3999us, 10us, true, false, &policy, PresentDecision::Retry},
      {"drawing, 4 ms into the pass", 4000us, 10us, true, false, &policy, PresentDecision::PresentForced},
      {"drawing, 4 ms in, but paused", 4000us, 10us, true, true, &policy, PresentDecision::Present},
      {"presenting at once: drawn just now", 0us, 0us, true, false, &at_once, PresentDecision::Present},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto now = pass + c.since_pass;
    EXPECT_EQ(core::decide_present(now, now - c.since_drawing, pass, c.marked, *c.policy, c.paused),
              c.want);
  }
  // The call of a backend written before the pause existed decides as before.
  EXPECT_EQ(core::decide_present(pass, pass - 10us, pass, true, policy), PresentDecision::Retry);
}

TEST(RefreshSchedule, PassesEveryPeriodAndBetweenThemTakesInputAndPauses) {
  const Clock::time_point t0{100s};
  core::RefreshSchedule schedule(t0, 10ms);
  EXPECT_EQ(schedule.deadline(), t0 + 10ms);
  EXPECT_TRUE(schedule.watch_input());
  // One wake after another, in order; `no_key` marks input that changed no key.
  struct Wake {
    const char* name;
    Clock::duration at;
    bool input, asked, no_key;
    bool pass, take_input, present;  // the steps wanted
    Clock::duration deadline;        // afterwards
    bool watching;                   // afterwards
    // clang-format off
  } const wakes[] = {
      {"a key between passes", 3ms, true, false, false, false, true, false, 10ms, true},
      {"an event that changes no key (pointer, auto-repeat)", 4ms, true, false, true, false, true, false, 10ms, false},
      {"further events wait for the pass", 5ms, true, false, false, false, false, false, 10ms, false},
      {"the program pauses after drawing", 6ms, false, true, false, false, false, true, 10ms, false},
      {"an early wake with nothing to do", 7ms, false, false, false, false, false, false, 10ms, false},
      {"the pass, which watches input again", 10ms, true, true, false, true, false, false, 20ms, true},
      {"a key and a pause together", 13ms, true, true, false, false, true, true, 20ms, true},
      {"a late pass", 20500us, false, false, false, true, false, false, 30ms, true},
      {"far behind: the next pass a period on", 47ms, false, false, false, true, false, false, 57ms, true},
      {"on time again", 57ms, false, false, false, true, false, false, 67ms, true},
  };
  // clang-format on
  for (const auto& w : wakes) {
    SCOPED_TRACE(w.name);
    const core::WakeSteps steps = schedule.on_wake(t0 + w.at, w.input, w.asked);
    EXPECT_EQ(steps.pass, w.pass);
    EXPECT_EQ(steps.take_input, w.take_input);
    EXPECT_EQ(steps.present_paused, w.present);
    if (w.no_key) schedule.input_changed_no_key();
    EXPECT_EQ(schedule.deadline(), t0 + w.deadline);
    EXPECT_EQ(schedule.watch_input(), w.watching);
  }
}

// ---- The program's pause, with no refresh thread -----------------------------------

class PauseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    headless::open_default_screen();
    headless::refresh_pass();  // everything shown once
  }
  void TearDown() override { headless::reset(); }
};

TEST_F(PauseTest, APausePresentsTheFinishedPictureAtOnceAndOnlyWhatChanged) {
  // 1 ms from the start of a 10 ms step: no pass falls inside any of these pauses.
  fill_box(0, 20, 9, 21, 5);
  const auto before = headless::presents();
  sleep_ms(1);
  EXPECT_EQ(headless::presents(), before + 1);
  EXPECT_EQ(headless::last_presented_rows(), (std::vector<int>{20, 21}));
  EXPECT_FALSE(headless::row_marked(20));

  // The same picture drawn again (cleared, then redrawn): the pause drops the marks
  // and presents nothing.
  fill_box(0, 20, 9, 21, 0);
  fill_box(0, 20, 9, 21, 5);
  EXPECT_TRUE(headless::row_marked(20));
  sleep_ms(1);
  EXPECT_EQ(headless::presents(), before + 1);
  EXPECT_FALSE(headless::row_marked(20));

  // sleep_ms(0) is no pause.
  fill_box(0, 30, 9, 30, 6);
  sleep_ms(0);
  EXPECT_TRUE(headless::row_marked(30));
  EXPECT_EQ(headless::presents(), before + 1);

  // With auto-refresh off a key waits for the program's pause, which presents as it
  // begins and takes the keys as they are when it ends.
  headless::set_auto_refresh(false);
  headless::set_key(SCAN_SPACE, true);
  EXPECT_FALSE(key_down(SCAN_SPACE));
  sleep_ms(1);
  EXPECT_EQ(headless::presents(), before + 2);
  EXPECT_EQ(headless::last_presented_rows(), (std::vector<int>{30}));
  EXPECT_TRUE(key_down(SCAN_SPACE));
}

// ---- The refresh thread -----------------------------------------------------------------

// The area the drawing thread clears and redraws, like the key figure: a box
// cleared to colour 1, then lines drawn over it, with a short gap in between.
constexpr int BOX_X0 = 100, BOX_Y0 = 250, BOX_X1 = 540, BOX_Y1 = 350;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// When the drawing thread began clearing the area for the picture now being drawn;
// 0 while the picture is complete.
std::atomic<std::int64_t> redraw_started{0};

void draw_picture(std::chrono::microseconds gap) {
  redraw_started = now_ns();
  fill_box(BOX_X0, BOX_Y0, BOX_X1, BOX_Y1, 1);
  // A busy gap: a sleep this short would often overshoot the quiet time.
  const auto gap_end = std::chrono::steady_clock::now() + gap;
  while (std::chrono::steady_clock::now() < gap_end) {}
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
  void TearDown() override { headless::reset(); }
  // The screen opened with a refresh thread of the given period, the picture drawn.
  static void open(int period_ms) {
    headless::reset();
    headless::use_refresh_thread(period_ms);
    headless::open_default_screen();
    draw_picture(0us);
  }
};

TEST_F(RefreshThreadTest, APictureClearedAndRedrawnInBurstsIsNeverPresentedHalfDone) {
  // A half-done picture may be shown only when its drawing really paused for the
  // quiet time (a drawing thread descheduled on a busy machine) or kept on past the
  // bound; any other half-done frame means the pass did not wait for the pause.
  // The quiet time the platform waits for: 300 us.
  constexpr std::int64_t quiet_ns = 300'000;
  open(10);
  std::atomic<int> frames{0}, blank{0}, excused{0};
  headless::set_present_observer([&](const std::uint8_t* shown) {
    ++frames;
    if (!lines_missing(shown)) return;
    const std::int64_t started = redraw_started;
    if (headless::last_present_forced() || (started != 0 && now_ns() - started >= quiet_ns))
      ++excused;
    else
      ++blank;
  });
  // Bursts every 2 ms with a 200 us gap between clearing and redrawing: without
  // waiting for the pause, roughly one pass in ten would land in a gap. At least 2 s
  // and 30 frames; a slow machine takes longer, within a generous bound.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + 120s;
  int bursts = 0;
  while ((frames < 30 || std::chrono::steady_clock::now() < start + 2s) &&
         std::chrono::steady_clock::now() < deadline) {
    draw_picture(200us);
    fill_box(0, 0, 10, 10, bursts % 2 ? 3 : 4);  // something that changes, to be shown
    ++bursts;
    std::this_thread::sleep_for(2ms);
  }
  headless::stop_refresh_thread();
  headless::set_present_observer(nullptr);
  EXPECT_GE(frames.load(), 30) << bursts << " bursts";
  EXPECT_EQ(blank.load(), 0) << "of " << frames.load() << " frames (" << excused.load()
                             << " more half done while drawing had paused)";
}

TEST_F(RefreshThreadTest, DrawingWithoutPauseIsStillPresented) {
  // A program that draws all the time and never pauses: only the bound on putting off
  // gets its frames presented. A few of them, waited for within a generous bound.
  open(10);
  std::atomic<int> frames{0};
  headless::set_present_observer([&](const std::uint8_t*) { ++frames; });
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (int i = 0; frames < 3 && std::chrono::steady_clock::now() < deadline; ++i)
    fill_box(0, 0, 50, 50, i % 2 ? 3 : 4);
  headless::stop_refresh_thread();
  headless::set_present_observer(nullptr);
  EXPECT_GE(frames.load(), 3);
}

// A pass period far longer than any test: whatever happens here between the passes.
constexpr int NO_PASS_MS = 3'600'000;

template <typename F>
bool wait_for(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

TEST_F(RefreshThreadTest, KeyEventsAndBufferEntriesAreTakenWhenTheyArriveBetweenPasses) {
  open(NO_PASS_MS);
  headless::set_key(SCAN_SPACE, true);
  EXPECT_TRUE(wait_for([] { return key_down(SCAN_SPACE); }));
  headless::set_key(SCAN_SPACE, false);
  EXPECT_TRUE(wait_for([] { return !key_down(SCAN_SPACE); }));
  headless::push_entry("a");
  EXPECT_EQ(read_key(), "a");
  EXPECT_GE(headless::input_wakes(), 2u);
  EXPECT_EQ(headless::presents(), 0u) << "no pass ran";
  headless::stop_refresh_thread();  // the stop ends the wait at once
}

TEST_F(RefreshThreadTest, APauseAfterDrawingIsPresentedWithoutWaitingForAPass) {
  open(NO_PASS_MS);
  headless::refresh_pass();  // the picture shown
  draw_line(0, 5, 639, 5, 9);
  sleep_ms(25);
  EXPECT_TRUE(wait_for([] { return headless::presents() >= 2; }));
  {
    std::lock_guard lk(screen_lock());
    EXPECT_EQ(headless::presented()[5 * SCREEN_WIDTH + 320], 9);
    EXPECT_FALSE(headless::last_present_forced());
  }
  headless::stop_refresh_thread();
}

}  // namespace
