// Real threads beside the program's thread, meant for ThreadSanitizer as much as for the
// checks they make: draw strings with lines, fills and nested runs while the refresh
// thread presents and a typist fills the key buffer, and a whole game run whose end
// stops and joins the refresh thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "draw_string.h"
#include "game.h"
#include "headless.h"
#include "high_score.h"
#include "platform.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Screen = std::vector<std::uint8_t>;

Screen copy_screen() {
  return Screen(headless::screen(), headless::screen() + SCREEN_WIDTH * SCREEN_HEIGHT);
}

Screen copy_presented() {
  return Screen(headless::presented(), headless::presented() + SCREEN_WIDTH * SCREEN_HEIGHT);
}

long count_colour(const Screen& s, std::uint8_t c) {
  long n = 0;
  for (std::uint8_t p : s) n += p == c;
  return n;
}

// Waits (in real time, polling) until `done` holds; false after the deadline.
template <typename F>
bool wait_for(F done, std::chrono::milliseconds limit = 20s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

// ---- The interpreter beside the refresh thread -----------------------------------------

// A round of drawing: every kind of command that hands the lock back and forth ("M"
// lines, "P" fills, "X" runs nested down to the depth bound, runs that end early)
// beside strokes drawn under the lock.
void register_round_strings() {
  clear_draw_strings();
  // A square outline in 12 filled with 9 from inside.
  register_draw_string(1, "C12BM200,100M+20,0M+0,20M-20,0M+0,-20BM+1,1P9,12");
  register_draw_string(2, "X1C13BM400,300TA30R20X3");
  register_draw_string(3, "S2X4U10");
  // Runs itself until the depth bound ends the innermost run; each level then draws.
  register_draw_string(4, "X4C10R1");
}

const char* const ROUND_TEXTS[] = {
    "X2",
    "TA0S16BM100,400C11E8F8G8H8",
    "BM50,50C14D10R10U10L10BM+1,1P3,14",
    "X9",    // no such string: ends early
    "M300",  // no comma: ends early
    "BM500,60C5R4T",
    "BM20,460C7M+150,-3NR20",
};

// Draws a round from a cleared screen and a fresh PenState; `between` runs after each
// draw string.
template <typename F>
void draw_round(F between) {
  set_colors(14, 1);
  clear_screen();
  pen_state() = PenState{};
  for (const char* text : ROUND_TEXTS) {
    run_draw_string(text);
    between();
  }
}

class ConcurrentDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    headless::open_default_screen();
    register_round_strings();
  }
  void TearDown() override {
    headless::reset();
    clear_draw_strings();
    pen_state() = PenState{};
  }
};

TEST_F(ConcurrentDrawing, LinesFillsAndNestedRunsDrawTheSamePictureBesideTheRefreshThread) {
  // What one round draws with nothing else running.
  draw_round([] {});
  const Screen alone = copy_screen();
  ASSERT_GT(count_colour(alone, 9), 1000) << "the fill inside the square is missing";
  ASSERT_GT(count_colour(alone, 3), 1000) << "the fill of the second square is missing";
  ASSERT_GT(count_colour(alone, 12), 100);
  ASSERT_GT(count_colour(alone, 10), 0);
  ASSERT_GT(count_colour(alone, 13), 0);

  // The same rounds again, with a refresh thread every millisecond from the start.
  headless::reset();
  headless::use_refresh_thread(1);
  headless::open_default_screen();
  std::atomic<int> frames{0};
  headless::set_present_observer([&](const std::uint8_t*) { ++frames; });
  // A key that arrives while the thread runs reaches the key table.
  headless::set_key(SCAN_SPACE, true);
  EXPECT_TRUE(wait_for([] { return key_down(SCAN_SPACE); })) << "the key never reached the table";

  // A typist beside both: numbered entries, the oldest of which the full buffer drops,
  // and Space going up and down.
  constexpr int ENTRIES = 3000;
  std::atomic<bool> typed{false};
  std::thread typist([&] {
    for (int i = 1; i <= ENTRIES; ++i) {
      headless::push_entry(std::to_string(i));
      headless::set_key(SCAN_SPACE, i % 2 == 0);
      if (i % 64 == 0) std::this_thread::sleep_for(100us);
    }
    typed = true;
  });

  // Draw until the refresh thread has shown a good number of frames and the typist is
  // done, reading the buffer between the runs; entries come out oldest first.
  int rounds = 0, last_entry = 0, entries_read = 0;
  bool in_order = true;
  const auto deadline = Clock::now() + 30s;
  while ((rounds < 20 || frames < 20 || !typed) && Clock::now() < deadline) {
    draw_round([&] {
      const std::string entry = read_key();
      (void)key_down(SCAN_SPACE);
      if (entry.empty()) return;
      const int n = std::stoi(entry);
      in_order = in_order && n > last_entry;
      last_entry = n;
      ++entries_read;
    });
    ++rounds;
  }
  typist.join();
  for (std::string entry = read_key(); !entry.empty(); entry = read_key()) {
    const int n = std::stoi(entry);
    in_order = in_order && n > last_entry;
    last_entry = n;
    ++entries_read;
  }
  // The typist left Space down (its last entry is even); the key table follows it up.
  headless::set_key(SCAN_SPACE, false);
  EXPECT_TRUE(wait_for([] { return !key_down(SCAN_SPACE); }))
      << "the refresh thread stopped refreshing keys";
  headless::stop_refresh_thread();
  headless::set_present_observer(nullptr);

  EXPECT_GE(rounds, 20);
  EXPECT_GE(frames.load(), 20) << "the refresh thread hardly ever got the lock";
  EXPECT_TRUE(test_support::screen_lock_is_free());
  EXPECT_TRUE(in_order) << "key-buffer entries came out of order";
  EXPECT_EQ(last_entry, ENTRIES) << "the newest entry was lost";
  EXPECT_LE(entries_read, ENTRIES);

  // The picture is the same as when drawn alone, and one more pass presents all of
  // it: every row that changed was marked.
  const Screen together = copy_screen();
  EXPECT_TRUE(together == alone) << "the picture drawn beside the refresh thread differs";
  headless::refresh_pass();
  EXPECT_TRUE(copy_presented() == together) << "a changed row was never marked";
}

// ---- A game run beside the refresh thread -----------------------------------------------

// Runs on the game's thread (the hook) and tells the keyboard thread how far the game is.
struct GameProgress {
  std::atomic<int> space_looks{0};  // passes begun (looks at Space outside a hold too)
  std::atomic<int> readings{0};     // seconds_now calls: one per hold start and per repetition
  std::atomic<int> esc_looks{0};
  std::atomic<int> reads{0};
  std::atomic<int> ends{0};
  std::atomic<int> esc_looks_in_a_row{
      0};  // most looks at Esc with no other call between: the exit wait
  std::atomic<int> looks_in_a_row{0};  // the current such streak
};

class GameBesideTheRefreshThread : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    reset_game_state();
    pen_state() = PenState{};
  }
  void TearDown() override { headless::reset(); }
  test_support::TempWorkingDir dir_;
};

TEST_F(GameBesideTheRefreshThread, HoldsFloodsAndEscEndTheRunAndEndProgramJoinsTheThread) {
  GameProgress progress;
  headless::set_hook([&](const headless::CallInfo& info) {
    switch (info.call) {
      case headless::Call::KeyDown:
        if (info.arg == SCAN_ESC) {
          ++progress.esc_looks;
          progress.esc_looks_in_a_row = ++progress.looks_in_a_row;
          return;
        }
        if (info.arg == SCAN_SPACE) ++progress.space_looks;
        break;
      case headless::Call::SecondsNow: ++progress.readings; break;
      case headless::Call::ReadKey: ++progress.reads; break;
      case headless::Call::EndProgram: ++progress.ends; break;
      case headless::Call::SleepMs:
        if (info.arg == ESC_RELEASE_PAUSE_MS) return;  // the exit's pause between looks
        break;
    }
    progress.looks_in_a_row = 0;
  });

  // The keyboard, on its own thread and in real time; the game's thread sees it only
  // through the key table that the refresh thread refreshes every millisecond.
  std::vector<std::string> failures;
  std::mutex failures_mutex;
  auto step = [&](bool ok, const char* what) {
    if (ok) return true;
    std::lock_guard lock(failures_mutex);
    failures.emplace_back(what);
    return false;
  };
  std::atomic<bool> ended_before_esc{false};
  std::thread keyboard([&] {
    auto hold = [&](bool with_lost_close_entry) {
      const int readings_before = progress.readings;
      headless::set_key(SCAN_SPACE, true);
      headless::push_entry(" ");
      if (!step(wait_for([&] { return progress.readings >= readings_before + 12; }), "hold seen"))
        return false;
      if (with_lost_close_entry) {
        // The close button in the middle of the hold, then more keys than the buffer
        // keeps: the close entry is dropped and the run goes on.
        headless::press_close_button();
        for (int i = 0; i < 40; ++i)
          headless::push_entry(std::string(1, static_cast<char>('a' + i % 26)));
      }
      headless::set_key(SCAN_SPACE, false);
      const int esc_before = progress.esc_looks;
      return step(wait_for([&] { return progress.esc_looks >= esc_before + 1; }), "hold ended");
    };
    if (!step(wait_for([&] { return progress.space_looks >= 1; }), "game started")) return;
    if (!hold(false)) return;
    if (!hold(true)) return;
    // Give the game passes enough to read whatever is left in the buffer.
    const int reads_before = progress.reads;
    if (!step(wait_for([&] { return progress.reads >= reads_before + 40; }), "buffer read")) return;
    if (progress.ends > 0) ended_before_esc = true;
    // Esc held: the loop ends and the exit waits, looking with a short pause between
    // looks, until the refresh thread sees Esc up again.
    headless::set_key(SCAN_ESC, true);
    step(wait_for([&] { return progress.esc_looks_in_a_row >= 3; }), "exit waits for Esc");
    headless::set_key(SCAN_ESC, false);
  });

  headless::use_refresh_thread(1);
  int status = -1;
  try {
    run_game(0, nullptr);
  } catch (const headless::ProgramEnded& ended) { status = ended.status; }
  keyboard.join();
  headless::set_hook(nullptr);

  EXPECT_EQ(status, 0);
  for (const std::string& f : failures) ADD_FAILURE() << "the keyboard's step failed: " << f;
  EXPECT_FALSE(ended_before_esc) << "the close entry behind the flood ended the run";
  EXPECT_EQ(progress.ends.load(), 1);
  EXPECT_TRUE(test_support::screen_lock_is_free());

  // Both holds lasted at least a dozen readings of 25 ms each, so the best score is
  // above 0, and it is what the file holds.
  EXPECT_GT(best_score, 0);
  EXPECT_EQ(load_best_score(), best_score);

  // end_program stopped and joined the refresh thread: the key table no longer
  // follows the keyboard (with auto-refresh off the calling thread does not stand in
  // for the refresh thread either).
  headless::set_auto_refresh(false);
  headless::set_key(SCAN_SPACE, true);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(key_down(SCAN_SPACE)) << "a refresh pass ran after end_program";
}

}  // namespace
