// The soak run: the game loop on the headless backend through many thousands of
// scripted holds, with the key buffer flooded (hundreds of entries a second of game
// time) and close entries lost behind the flood. Checks every hold's score, every
// save, that the run ends only when told, and that resident memory stays flat; prints
// the figures. Exit status 0 when everything held, 1 otherwise.
//
//   pelocades_soak [holds] [seed]      (defaults: 10000 holds, seed 1)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "draw_string.h"
#include "game.h"
#include "headless.h"
#include "high_score.h"
#include "platform.h"

namespace {

namespace fs = std::filesystem;

// Resident memory above the level after the warm-up that still counts as flat: the
// allocator may keep a few pages more or fewer from one moment to the next.
constexpr long FLAT_TOLERANCE_KB = 1024;
constexpr int WARM_UP_HOLDS = 200;

long resident_kb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::vector<std::uint8_t> record_bytes(std::int32_t score, std::int32_t check) {
  std::vector<std::uint8_t> b;
  for (std::int32_t v : {score, check})
    for (int i = 0; i < 4; ++i)
      b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
  return b;
}

std::vector<std::uint8_t> file_bytes(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

// The check word of a score of 0 or more, worked out here on its own: its decimal
// digit sum (CHECK_BASE is 10; the soak's scores are never negative).
std::int32_t decimal_digit_sum(std::int32_t v) {
  std::int32_t s = 0;
  for (; v > 0; v /= 10) s += v % 10;
  return s;
}

struct Figures {
  long holds = 0;
  long repetitions = 0;
  long passes = 0;
  long entries_pushed = 0;
  long close_entries_lost = 0;
  long saves = 0;
  long wrong_scores = 0;
  long wrong_saves = 0;
  long rss_after_warm_up_kb = 0;
  long rss_max_kb = 0;
  long rss_end_kb = 0;               // at the last hold
  std::vector<long> rss_samples_kb;  // every 1000 holds and at the last
};

// The script, run from the headless hook before each of the game's calls.
//
// Each hold lasts `repetitions` repetitions of the hold's body. The clock reads t0 at
// the hold's start and t0 + j / 32 s at repetition j (exact in binary, so the score
// of the last repetition is exactly round-half-even(10 (R - 1) / 32), exact halves
// included); t0 is a whole second beyond wherever the clock stands.
class Soak {
 public:
  Soak(long holds, unsigned seed) : target_holds_(holds), random_(seed) {}

  void on_call(const headless::CallInfo& info) {
    switch (info.call) {
      case headless::Call::KeyDown:
        if (info.arg == SCAN_SPACE)
          on_space_look();
        else if (info.arg == SCAN_ESC && quitting_ && ++esc_looks_ == 2)
          release(SCAN_ESC);
        break;
      case headless::Call::SecondsNow:
        if (holding_) {
          // The first reading is hold_start, then one per repetition.
          headless::set_clock(t0_ + (readings_ == 0 ? 0.0 : (readings_ - 1) / 32.0));
          ++readings_;
        }
        break;
      case headless::Call::SleepMs: flood(); break;
      case headless::Call::ReadKey:
      case headless::Call::EndProgram: break;
    }
  }

  bool finished() const { return quitting_; }
  Figures& figures() { return f_; }

 private:
  void press(int scan_code) {
    headless::set_key(scan_code, true);
    headless::refresh_pass();
  }
  void release(int scan_code) {
    headless::set_key(scan_code, false);
    headless::refresh_pass();
  }

  void on_space_look() {
    if (holding_) {
      if (readings_ - 1 < repetitions_) return;  // not all repetitions done yet
      release(SCAN_SPACE);
      holding_ = false;
      end_of_hold();
      return;
    }
    ++f_.passes;
    if (quitting_) return;
    if (f_.holds == target_holds_) {
      quitting_ = true;
      press(SCAN_ESC);
      return;
    }
    // Every tenth pass is an idle one, so that the buffer is also read between holds.
    if (f_.passes % 10 == 0) return;
    start_hold();
  }

  void start_hold() {
    // Mostly short holds below the best; every hundredth a little longer than any
    // before, so that saves happen all through the run.
    if (f_.holds % 100 == 99)
      repetitions_ = 160 + 4 * static_cast<int>(f_.holds / 100);  // +1.25 points each
    else
      repetitions_ = std::uniform_int_distribution<int>(1, 120)(random_);
    t0_ = std::floor(headless::clock()) + 1.0;
    readings_ = 0;
    holding_ = true;
    close_at_ = std::uniform_int_distribution<int>(1, repetitions_)(random_);
    press(SCAN_SPACE);
    headless::push_entry(" ");  // the press's own blank
    ++f_.entries_pushed;
  }

  void end_of_hold() {
    ++f_.holds;
    f_.repetitions += repetitions_;
    const auto expected =
        static_cast<std::int32_t>(std::nearbyint(10.0 * (repetitions_ - 1) / 32.0));
    if (current_score != expected) {
      if (f_.wrong_scores++ < 10)
        std::printf("hold %ld: %d repetitions scored %d, not %d\n", f_.holds, repetitions_,
                    current_score, expected);
    }
    if (expected > best_) {
      best_ = expected;
      ++f_.saves;
    }
    after_hold_ = true;
    if (f_.holds == WARM_UP_HOLDS) f_.rss_after_warm_up_kb = resident_kb();
    if (f_.holds % 1000 == 0 || f_.holds == target_holds_) {
      const long kb = resident_kb();
      f_.rss_samples_kb.push_back(kb);
      if (kb > f_.rss_max_kb) f_.rss_max_kb = kb;
      f_.rss_end_kb = kb;
    }
  }

  // Entries at about 400 a second of game time: ten per 25 ms pause, ordinary keys and
  // special keys. During a hold, once, the close button too, with more entries behind
  // it than the buffer keeps, so that it is dropped before the game reads it.
  void flood() {
    if (after_hold_) {
      // The pause after a hold: the best-score update and any save are done. The file
      // holds the best record, or is still the empty one start-up made.
      after_hold_ = false;
      const auto want =
          best_ > 0 ? record_bytes(best_, decimal_digit_sum(best_)) : std::vector<std::uint8_t>{};
      if (best_score != best_ || file_bytes(SCORE_FILE_NAME) != want) {
        if (f_.wrong_saves++ < 10)
          std::printf("hold %ld: best %d not kept or saved as such\n", f_.holds, best_);
      }
    }
    if (quitting_) return;
    static const char* const keys[] = {"a",
                                       "Z",
                                       "7",
                                       " ",
                                       "\x1b",
                                       "\xff"
                                       "H",
                                       "\xff"
                                       "P",
                                       "\xff"
                                       ";",
                                       "\r"};
    for (int i = 0; i < 10; ++i)
      headless::push_entry(keys[(f_.entries_pushed + i) % std::size(keys)]);
    f_.entries_pushed += 10;
    if (holding_ && readings_ - 1 == close_at_) {  // the pause after that repetition
      headless::press_close_button();
      for (int i = 0; i < static_cast<int>(KEY_BUFFER_SIZE); ++i) headless::push_entry("q");
      f_.entries_pushed += 1 + static_cast<long>(KEY_BUFFER_SIZE);
      ++f_.close_entries_lost;
    }
  }

  const long target_holds_;
  std::mt19937 random_;
  Figures f_;
  bool holding_ = false;
  bool quitting_ = false;
  bool after_hold_ = false;
  int repetitions_ = 0;
  int readings_ = 0;
  int close_at_ = 0;
  int esc_looks_ = 0;
  double t0_ = 0;
  std::int32_t best_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const long holds = argc > 1 ? std::atol(argv[1]) : 10000;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 1u;
  if (holds < WARM_UP_HOLDS) {
    std::fprintf(stderr, "usage: %s [holds >= %d] [seed]\n", argv[0], WARM_UP_HOLDS);
    return 2;
  }

  char pattern[] = "/tmp/pelocades-soak-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 2;
  }
  const fs::path dir = pattern;
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir);

  headless::reset();
  reset_game_state();
  pen_state() = PenState{};
  Soak soak(holds, seed);
  headless::set_hook([&](const headless::CallInfo& info) { soak.on_call(info); });

  const auto wall_start = std::chrono::steady_clock::now();
  const double game_start = headless::clock();
  int status = -1;
  try {
    run_game(0, nullptr);
  } catch (const headless::ProgramEnded& ended) { status = ended.status; }
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const double game_s = headless::clock() - game_start;
  headless::set_hook(nullptr);

  Figures& f = soak.figures();
  fs::current_path(old_cwd);
  fs::remove_all(dir);

  const long growth_kb = f.rss_end_kb - f.rss_after_warm_up_kb;
  const bool ended_when_told = soak.finished() && status == 0;
  const bool flat = growth_kb <= FLAT_TOLERANCE_KB;
  const bool ok =
      ended_when_told && f.holds == holds && f.wrong_scores == 0 && f.wrong_saves == 0 && flat;

  std::printf("holds: %ld (%ld repetitions of the hold's body, %ld passes)\n", f.holds,
              f.repetitions, f.passes);
  std::printf("key-buffer entries pushed: %ld, %.0f a second of game time\n", f.entries_pushed,
              f.entries_pushed / game_s);
  std::printf("close entries lost behind the flood: %ld; run ended %s\n", f.close_entries_lost,
              ended_when_told ? "only by Esc at the end" : "EARLY or not at all");
  std::printf(
      "new best scores saved: %ld; holds whose best score or file was wrong: %ld; hold scores "
      "wrong: %ld\n",
      f.saves, f.wrong_saves, f.wrong_scores);
  std::printf(
      "resident memory: %ld kB after %d holds, %ld kB after the last (%+ld kB), %ld kB at most\n",
      f.rss_after_warm_up_kb, WARM_UP_HOLDS, f.rss_end_kb, growth_kb, f.rss_max_kb);
  std::printf("resident memory every 1000 holds and at the last (kB):");
  for (long kb : f.rss_samples_kb) std::printf(" %ld", kb);
  std::printf("\n");
  std::printf("game time: %.0f s; wall time: %.2f s (%.0f holds a second)\n", game_s, wall_s,
              f.holds / wall_s);
  std::printf("soak: %s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
