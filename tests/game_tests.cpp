// Tests of the game's run on the headless backend: start-up, the main loop and the exit
// driven by a scripted timeline of key states, key-buffer entries and clock readings,
// checking the order of the program's calls, the screen and "score.dat".
#include "game.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "artwork.h"
#include "draw_string.h"
#include "headless.h"
#include "high_score.h"
#include "hold_clock.h"
#include "platform.h"
#include "test_support.h"

namespace {

using test_support::Bytes;
using test_support::concat;
using test_support::file_bytes;
using test_support::put_file;
using test_support::record_bytes;

using Log = std::vector<std::string>;
using Screen = std::vector<std::uint8_t>;

// ---- Screens ----------------------------------------------------------------------

struct Box {
  int x0, y0, x1, y1;  // inclusive
};
constexpr Box WHOLE_SCREEN{0, 0, SCREEN_WIDTH - 1, SCREEN_HEIGHT - 1};

constexpr int RAISED = 0;
constexpr int PRESSED = 1;

// What the screen should hold: the start-up picture with the best-score readout, the
// running score's readout when one was drawn, and the key in the given pose. Drawn by
// the artwork itself on a fresh headless screen; the boxes do not overlap, so the
// order of drawing does not matter. Resets the backend, so call it before a run.
Screen expected_screen(std::int32_t best, std::optional<std::int32_t> score, int pose) {
  headless::reset();
  pen_state() = PenState{};
  headless::open_default_screen();
  set_colors(14, 1);
  clear_screen();
  draw_title_screen();
  draw_number(best, BEST_READOUT_X, BEST_READOUT_Y);
  if (score) draw_number(*score, SCORE_READOUT_X, SCORE_READOUT_Y);
  draw_key_figure(pose);
  Screen s(headless::screen(), headless::screen() + SCREEN_WIDTH * SCREEN_HEIGHT);
  // The references must show something: blue ground, the yellow base of the key.
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(s[340 * SCREEN_WIDTH + 320], 14);
  return s;
}

// "" when the live screen matches `want` on every pixel of the box, else the first
// difference and how many pixels differ.
std::string mismatch(const Screen& want, Box box = WHOLE_SCREEN) {
  const std::uint8_t* live = headless::screen();
  int count = 0;
  std::ostringstream first;
  for (int y = box.y0; y <= box.y1; ++y)
    for (int x = box.x0; x <= box.x1; ++x) {
      const int i = y * SCREEN_WIDTH + x;
      if (live[i] == want[static_cast<std::size_t>(i)]) continue;
      if (count++ == 0)
        first << "at (" << x << ", " << y << ") " << int{live[i]} << " instead of "
              << int{want[static_cast<std::size_t>(i)]};
    }
  if (count == 0) return "";
  return first.str() + "; " + std::to_string(count) + " pixels differ";
}

// ---- Keys ---------------------------------------------------------------------------
// A key event reaches the key-state table at once, as the refresh thread takes it when
// it arrives; the script runs a pass too, as one comes within 10 ms anyway.

void press(int scan_code) {
  headless::set_key(scan_code, true);
  headless::refresh_pass();
}

void release(int scan_code) {
  headless::set_key(scan_code, false);
  headless::refresh_pass();
}

// ---- The scripted run -----------------------------------------------------------------

// Thrown from the hook when a run goes on far longer than its script, so that a broken
// loop fails the test instead of hanging it.
struct RunawayRun {};

// A run of the game with actions tied to the program's calls. Each call is logged by
// name ("space?", "esc?", "read", "clock", "sleep 25", "end 0"); an action given for the
// nth call of a name (counted from 0) runs just before that call acts. Each seconds_now
// call gives the next scripted reading.
class Script {
 public:
  void at(const std::string& call, int nth, std::function<void()> action) {
    actions_[{call, nth}].push_back(std::move(action));
  }
  void readings(std::vector<double> r) { readings_ = std::move(r); }

  // Space held from the look `from` up to, not including, the look `to`. Its press
  // appends a blank to the key buffer, as the window does.
  void hold_space(int from, int to) {
    at("space?", from, [] {
      press(SCAN_SPACE);
      headless::push_entry(" ");
    });
    at("space?", to, [] { release(SCAN_SPACE); });
  }

  // Esc down from the nth look at Esc on, released after `exit_polls` looks while the
  // program waits for it at exit (1: the first exit look already finds it up).
  void esc_ends_run(int nth, int exit_polls = 1) {
    at("esc?", nth, [] { press(SCAN_ESC); });
    at("esc?", nth + exit_polls, [] { release(SCAN_ESC); });
  }

  // Runs the game from the program-start state; gives its exit status, or -1 when it
  // did not end through end_program.
  int play() {
    headless::reset();
    reset_game_state();
    pen_state() = PenState{};
    headless::set_hook([this](const headless::CallInfo& info) { on_call(info); });
    int status = -1;
    try {
      run_game(0, nullptr);
    } catch (const headless::ProgramEnded& ended) {
      status = ended.status;
    } catch (const RunawayRun&) { ADD_FAILURE() << "the run did not end as scripted"; }
    headless::set_hook(nullptr);
    EXPECT_EQ(next_reading_, readings_.size()) << "clock readings left unused";
    return status;
  }

  Log log;

 private:
  void on_call(const headless::CallInfo& info) {
    std::string name;
    switch (info.call) {
      case headless::Call::KeyDown:
        name = info.arg == SCAN_SPACE ? "space?"
               : info.arg == SCAN_ESC ? "esc?"
                                      : "key " + std::to_string(info.arg);
        break;
      case headless::Call::ReadKey: name = "read"; break;
      case headless::Call::SecondsNow: name = "clock"; break;
      case headless::Call::SleepMs: name = "sleep " + std::to_string(info.arg); break;
      case headless::Call::EndProgram: name = "end " + std::to_string(info.arg); break;
    }
    if (log.size() > 100000) throw RunawayRun{};
    log.push_back(name);
    const int nth = counts_[name]++;
    if (info.call == headless::Call::SecondsNow) {
      if (next_reading_ < readings_.size()) {
        headless::set_clock(readings_[next_reading_++]);
      } else {
        ADD_FAILURE() << "unscripted clock reading";
      }
    }
    const auto it = actions_.find({name, nth});
    if (it != actions_.end())
      for (auto& action : it->second) action();
  }

  std::map<std::pair<std::string, int>, std::vector<std::function<void()>>> actions_;
  std::map<std::string, int> counts_;
  std::vector<double> readings_;
  std::size_t next_reading_ = 0;
};

// ---- Expected call sequences ---------------------------------------------------------

void idle_passes(Log& log, int n = 1) {
  for (int i = 0; i < n; ++i) log.insert(log.end(), {"space?", "sleep 25", "esc?", "read"});
}

// A pass with a hold whose body runs `repetitions` times.
void hold_pass(Log& log, int repetitions) {
  log.insert(log.end(), {"space?", "clock"});
  for (int i = 0; i < repetitions; ++i) log.insert(log.end(), {"clock", "sleep 25", "space?"});
  log.insert(log.end(), {"sleep 25", "esc?", "read"});
}

// The exit: looks at Esc until it is up, with a short pause after each look that
// finds it down, reads until the buffer is empty, ends.
void exit_steps(Log& log, int esc_looks, int reads) {
  for (int i = 0; i < esc_looks; ++i) {
    log.push_back("esc?");
    if (i + 1 < esc_looks) log.push_back("sleep " + std::to_string(ESC_RELEASE_PAUSE_MS));
  }
  for (int i = 0; i < reads; ++i) log.push_back("read");
  log.push_back("end 0");
}

// Each test runs in a fresh temporary folder as working directory.
class Game : public ::testing::Test {
 protected:
  void TearDown() override { headless::reset(); }
  test_support::TempWorkingDir dir_;
};

// ---- Start-up and idle passes --------------------------------------------------------

TEST_F(Game, StartsWithTheTitleScreenAndTheStoredBestAndRedrawsTheKeyEveryPass) {
  struct Case {
    const char* name;
    std::optional<Bytes> file;
    std::int32_t best;
    Bytes file_after;
    // clang-format off
  } const cases[] = {
      {"no file: created empty, no best score", std::nullopt, 0, Bytes{}},
      {"valid record", record_bytes(12345, 15), 12345, record_bytes(12345, 15)},
      {"damaged record reads as no best score and is kept", record_bytes(12345, 14), 0, record_bytes(12345, 14)},
      {"valid negative best: a blank readout", record_bytes(-5, -5), -5, record_bytes(-5, -5)},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Screen start = expected_screen(c.best, std::nullopt, RAISED);
    std::filesystem::remove(SCORE_FILE_NAME);
    if (c.file) put_file(SCORE_FILE_NAME, *c.file);

    Script script;
    // Before every look at Space the screen must be the start-up picture, although a
    // stray pixel was put into the key's box at the end of the pass before.
    for (int pass = 0; pass < 3; ++pass) {
      script.at("space?", pass, [&, pass] {
        SCOPED_TRACE(::testing::Message() << "pass " << pass);
        EXPECT_EQ(mismatch(start), "");
        EXPECT_EQ(file_bytes(SCORE_FILE_NAME), c.file_after);
        EXPECT_EQ(best_score, c.best);
      });
      script.at("read", pass, [] {
        std::lock_guard lock(screen_lock());
        set_pixel(320, 260, 7);
      });
    }
    script.esc_ends_run(2);
    EXPECT_EQ(script.play(), 0);

    Log expected;
    idle_passes(expected, 3);
    exit_steps(expected, 1, 1);
    EXPECT_EQ(script.log, expected);
    EXPECT_EQ(headless::window_title(), "Pelocades");
    EXPECT_EQ(file_bytes(SCORE_FILE_NAME), c.file_after);
  }
}

TEST_F(Game, EachPictureIsPresentedWhenTheGamePausesAfterDrawingIt) {
  // As in every program, the game's pause presents the picture it has just finished
  // as it begins, before the next 10 ms pass; a pause after redrawing the same picture
  // presents nothing. Each present goes into the log beside the calls, with the pose
  // of the key it shows.
  Script script;
  script.readings({2000.0, 2000.0, 2000.0});
  script.at("space?", 0, [&script] {
    headless::set_present_observer([&script](const std::uint8_t* shown) {
      const bool pressed = shown[328 * SCREEN_WIDTH + 320] == 14;
      script.log.push_back(pressed ? "present pressed" : "present raised");
    });
  });
  script.hold_space(1, 3);
  script.esc_ends_run(2);
  EXPECT_EQ(script.play(), 0);

  const Log expected = {// The start-up screen, whole, on the first pause.
                        "space?", "sleep 25", "present raised", "esc?", "read",
                        // The hold: the pressed key and the readout 0, then the same picture again.
                        "space?", "clock", "clock", "sleep 25", "present pressed", "space?",
                        "clock", "sleep 25", "space?",
                        // Released: the raised key (the readout keeps its 0).
                        "sleep 25", "present raised", "esc?", "read", "space?", "sleep 25", "esc?",
                        "read", "esc?", "read", "end 0"};
  EXPECT_EQ(script.log, expected);
}

// ---- Holds ---------------------------------------------------------------------------

TEST_F(Game, AHoldThatBeatsTheBestIsShownAndSaved) {
  // Best 30 stored in a 12-byte file; the hold's body runs three times, scoring 0, 12
  // (1.25 s, 12.5 rounded to even) and 45.
  const Bytes tail = {0xa1, 0xb2, 0xc3, 0xd4};
  put_file(SCORE_FILE_NAME, concat(record_bytes(30, 3), tail));
  const Screen holding[] = {expected_screen(30, 0, PRESSED), expected_screen(30, 12, PRESSED),
                            expected_screen(30, 45, PRESSED)};
  const Screen after = expected_screen(45, 45, RAISED);

  Script script;
  script.readings({2000.0, 2000.0, 2001.25, 2004.5});
  script.hold_space(1, 4);
  const std::int32_t scores[] = {0, 12, 45};
  for (int i = 0; i < 3; ++i) {
    // Sleeps 1 to 3 are the hold's pauses, after each readout.
    script.at("sleep 25", 1 + i, [&, i] {
      SCOPED_TRACE(::testing::Message() << "repetition " << i);
      EXPECT_EQ(mismatch(holding[i]), "");
      EXPECT_EQ(current_score, scores[i]);
      EXPECT_EQ(hold_start, 2000.0);
      EXPECT_EQ(file_bytes(SCORE_FILE_NAME), concat(record_bytes(30, 3), tail));
    });
  }
  script.at("space?", 4, [&] {
    // The look that ends the hold: nothing updated yet.
    EXPECT_EQ(best_score, 30);
    EXPECT_EQ(file_bytes(SCORE_FILE_NAME), concat(record_bytes(30, 3), tail));
  });
  script.at("sleep 25", 4, [&] {
    // The pass's pause: key raised, new best shown and saved, bytes 8 to 11 kept.
    EXPECT_EQ(mismatch(after), "");
    EXPECT_EQ(best_score, 45);
    EXPECT_EQ(file_bytes(SCORE_FILE_NAME), concat(record_bytes(45, 9), tail));
  });
  script.esc_ends_run(2);
  EXPECT_EQ(script.play(), 0);

  Log expected;
  idle_passes(expected);
  hold_pass(expected, 3);
  idle_passes(expected);
  exit_steps(expected, 1, 1);
  EXPECT_EQ(script.log, expected);
  EXPECT_EQ(mismatch(after), "");
  EXPECT_EQ(file_bytes(SCORE_FILE_NAME), concat(record_bytes(45, 9), tail));
}

TEST_F(Game, OnlyAScoreStrictlyAboveTheBestIsShownAndSaved) {
  // After start-up the file is replaced by a marker, so that any write shows.
  const Bytes marker = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0x55};
  struct Case {
    const char* name;
    std::optional<Bytes> file;
    std::int32_t stored_best;
    double hold_end;  // the hold starts at 2000.0
    std::int32_t score;
    bool delete_file;  // remove score.dat during the run instead of marking it
    bool saved;
    // clang-format off
  } const cases[] = {
      {"equal to the best", record_bytes(45, 9), 45, 2004.5, 45, false, false},
      {"one below the best", record_bytes(45, 9), 45, 2004.4, 44, false, false},
      {"one above the best", record_bytes(45, 9), 45, 2004.6, 46, false, true},
      {"a score of 0 does not beat no best score", std::nullopt, 0, 2000.02, 0, false, false},
      {"a score of 0 beats a negative best", record_bytes(-7, -7), -7, 2000.0, 0, false, true},
      {"file deleted during the run is created again", record_bytes(45, 9), 45, 2010.0, 100, true, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(SCORE_FILE_NAME);
    if (c.file) put_file(SCORE_FILE_NAME, *c.file);
    const std::int32_t best_after = c.saved ? c.score : c.stored_best;
    const Screen after = expected_screen(best_after, c.score, RAISED);

    Script script;
    script.at("space?", 0, [&] {
      EXPECT_EQ(best_score, c.stored_best);
      if (c.delete_file) {
        std::filesystem::remove(SCORE_FILE_NAME);
      } else {
        put_file(SCORE_FILE_NAME, marker);
      }
    });
    script.readings({2000.0, 2000.0, c.hold_end});
    script.hold_space(1, 3);
    script.esc_ends_run(1);
    EXPECT_EQ(script.play(), 0);

    Log expected;
    idle_passes(expected);
    hold_pass(expected, 2);
    exit_steps(expected, 1, 1);  // the hold's pass read the press's blank
    EXPECT_EQ(script.log, expected);
    EXPECT_EQ(best_score, best_after);
    EXPECT_EQ(mismatch(after), "");
    std::optional<Bytes> file_after = c.delete_file ? std::nullopt : std::optional<Bytes>(marker);
    if (c.saved) {
      file_after = c.delete_file ? record_bytes(c.score, digit_sum(c.score))
                                 : concat(record_bytes(c.score, digit_sum(c.score)), {0x55});
    }
    EXPECT_EQ(file_bytes(SCORE_FILE_NAME), file_after);
  }
}

TEST_F(Game, APressSeenForOnePassOnlyRunsTheHoldOnceAndScoresZero) {
  const Screen during = expected_screen(0, 0, PRESSED);
  const Screen after = expected_screen(0, 0, RAISED);

  Script script;
  script.readings({2000.0, 2000.02});  // 0.2 tenths rounds to 0
  script.hold_space(1, 2);
  script.at("sleep 25", 1, [&] {
    EXPECT_EQ(mismatch(during), "");
    EXPECT_EQ(current_score, 0);
  });
  script.esc_ends_run(1);
  EXPECT_EQ(script.play(), 0);

  Log expected;
  idle_passes(expected);
  hold_pass(expected, 1);
  exit_steps(expected, 1, 1);
  EXPECT_EQ(script.log, expected);
  EXPECT_EQ(mismatch(after), "");
  EXPECT_EQ(best_score, 0);
  EXPECT_EQ(file_bytes(SCORE_FILE_NAME), Bytes{}) << "created empty at start and never written";
}

TEST_F(Game, ClearsTheScoreAndTheRestartDetectorAtTheTopOfEveryPass) {
  // The first hold crosses a clock restart (86400 s added: 4100); the second ends
  // with the detector armed and scores 5, below the best.
  Script script;
  script.readings({86000.0, 86000.0, 86300.0, 10.0, 90000.0, 90000.5});
  script.hold_space(1, 4);
  script.at("sleep 25", 3, [] {
    EXPECT_EQ(day_count, 1);
    EXPECT_EQ(late_in_day, 0);
  });
  script.hold_space(5, 6);
  script.at("sleep 25", 6, [] {
    EXPECT_EQ(day_count, 0);
    EXPECT_EQ(late_in_day, 1);
  });
  script.at("space?", 4, [] { EXPECT_EQ(current_score, 4100); });
  for (const int look : {5, 7}) {
    // The first look at Space of the pass after each hold.
    script.at("space?", look, [look] {
      SCOPED_TRACE(::testing::Message() << "look " << look);
      EXPECT_EQ(current_score, 0);
      EXPECT_EQ(day_count, 0);
      EXPECT_EQ(late_in_day, 0);
      EXPECT_EQ(best_score, 4100);
      EXPECT_EQ(hold_start, look == 5 ? 86000.0 : 90000.0) << "kept between holds";
    });
  }
  script.esc_ends_run(3);
  const Screen after = expected_screen(4100, 5, RAISED);
  EXPECT_EQ(script.play(), 0);

  Log expected;
  idle_passes(expected);
  hold_pass(expected, 3);
  hold_pass(expected, 1);
  idle_passes(expected);
  exit_steps(expected, 1, 1);
  EXPECT_EQ(script.log, expected);
  EXPECT_EQ(mismatch(after), "");
  EXPECT_EQ(file_bytes(SCORE_FILE_NAME), record_bytes(4100, 5));
}

// ---- Esc and the close entry ---------------------------------------------------------

// What the game sees of a key depends on when it looks: Space at the top of a pass and
// after each pause of a hold, Esc at the end of a pass and at exit, the key buffer one
// entry a pass and then all of it at exit.
TEST_F(Game, KeysCountOnlyWhenTheLoopLooksAtThem) {
  struct Case {
    const char* name;
    std::vector<double> readings;
    std::function<void(Script&)> keys;
    std::function<void(Log&)> calls;  // the expected log
    Bytes file_after;
    std::optional<std::int32_t> shown;  // shown at the end as the best and the last score
  };
  const Case cases[] = {
      {"a press of Space between two looks is not seen",
       {},
       [](Script& script) {
         // Down and up again within one pass, both taken into the key table.
         script.at("sleep 25", 0, [] {
           press(SCAN_SPACE);
           headless::push_entry(" ");
           release(SCAN_SPACE);
         });
         script.esc_ends_run(2);
       },
       [](Log& log) {
         idle_passes(log, 3);
         exit_steps(log, 1, 1);
       },
       Bytes{}, std::nullopt},
      {"Esc pressed and released inside a hold is not seen",
       {2000.0, 2000.0, 2000.5, 2001.0},
       [](Script& script) {
         script.hold_space(1, 4);
         script.at("space?", 2, [] { press(SCAN_ESC); });
         script.at("space?", 3, [] { release(SCAN_ESC); });
         script.esc_ends_run(2);
       },
       [](Log& log) {
         idle_passes(log);
         hold_pass(log, 3);
         idle_passes(log);
         exit_steps(log, 1, 1);
       },
       record_bytes(10, 1), std::nullopt},
      {"Esc held when a hold ends ends the run after the update",
       {2000.0, 2000.0, 2004.5},
       [](Script& script) {
         script.hold_space(1, 3);
         script.at("space?", 2, [] { press(SCAN_ESC); });
         // Looks at Esc: 0 in the first pass, 1 after the hold, 2 and 3 at exit.
         script.at("esc?", 1, [] { EXPECT_EQ(file_bytes(SCORE_FILE_NAME), record_bytes(45, 9)); });
         script.at("esc?", 3, [] { release(SCAN_ESC); });
       },
       [](Log& log) {
         idle_passes(log);
         hold_pass(log, 2);
         exit_steps(log, 2, 1);  // the pass read the press's blank
       },
       record_bytes(45, 9), 45},
      {"Esc held at exit keeps the program waiting and the buffer is drained",
       {},
       [](Script& script) {
         script.esc_ends_run(1, 6);  // five exit looks find Esc still down
         script.at("esc?", 3, [] {
           headless::push_entry("a");
           headless::push_entry(
               "\xff"
               "H");
         });
         script.at("esc?", 5, [] { headless::push_entry("\x1b"); });
         script.at("sleep 25", 1, [] {
           headless::push_entry(" ");  // read at the end of this pass
           headless::push_entry("b");  // still waiting at exit
         });
       },
       [](Log& log) {
         idle_passes(log, 2);
         // A short pause after each look that finds Esc down; then b, a, 255 H and the
         // Esc character are read, and the empty read ends the drain.
         exit_steps(log, 6, 5);
       },
       Bytes{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(SCORE_FILE_NAME);
    std::optional<Screen> after;
    if (c.shown) after = expected_screen(*c.shown, *c.shown, RAISED);
    Script script;
    script.readings(c.readings);
    c.keys(script);
    EXPECT_EQ(script.play(), 0);

    Log expected;
    c.calls(expected);
    EXPECT_EQ(script.log, expected);
    if (after) {
      EXPECT_EQ(mismatch(*after), "");
    }
    EXPECT_EQ(file_bytes(SCORE_FILE_NAME), c.file_after);
    EXPECT_EQ(read_key(), "") << "the buffer was drained";
  }
}

TEST_F(Game, TheCloseEntryIsReadBehindTheBlanksOfAHold) {
  // While Space is held, auto-repeats append blanks before and after a click on the
  // close button; the buffer keeps the newest 15 entries.
  struct Case {
    const char* name;
    int blanks_before;  // including the press's own
    int blanks_after;
    int passes_after_hold;  // idle passes before the one whose read finds the close entry
    bool lost;
    // clang-format off
  } const cases[] = {
      {"one blank before: read at the end of the next pass", 1, 0, 1, false},
      {"three blanks before, two after", 3, 2, 3, false},
      {"13 after: 15 entries, none dropped", 1, 13, 1, false},
      {"14 after: the press's blank is dropped, read at the end of the hold's pass", 1, 14, 0, false},
      {"15 after: the close entry is dropped, the run goes on", 1, 15, 0, true},
      {"20 after: dropped as well", 4, 20, 0, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.readings({2000.0, 2000.0, 2000.5});
    script.hold_space(1, 3);
    script.at("space?", 2, [&] {
      for (int i = 1; i < c.blanks_before; ++i) headless::push_entry(" ");
      headless::press_close_button();
      for (int i = 0; i < c.blanks_after; ++i) headless::push_entry(" ");
    });
    const int total = c.blanks_before + 1 + c.blanks_after;
    const int waiting = total < 15 ? total : 15;
    if (c.lost) script.esc_ends_run(20);  // long after every blank was read

    EXPECT_EQ(script.play(), 0);
    Log expected;
    idle_passes(expected);
    hold_pass(expected, 2);
    if (c.lost) {
      idle_passes(expected, 19);
      exit_steps(expected, 1, 1);
    } else {
      idle_passes(expected, c.passes_after_hold);
      // The drain reads what still waits behind the close entry, then "".
      exit_steps(expected, 1, waiting - (c.passes_after_hold + 1) + 1);
    }
    EXPECT_EQ(script.log, expected);
    EXPECT_EQ(read_key(), "") << "the buffer was drained";
  }
}

TEST_F(Game, OnlyTheExactCloseEntryEndsTheRun) {
  struct Case {
    const char* name;
    std::string entry;
    bool ends;
    // clang-format off
  } const cases[] = {
      {"close entry", CLOSE_ENTRY, true},
      {"a blank", " ", false},
      {"the Esc character", "\x1b", false},
      {"X alone", "X", false},
      {"another character then X", "aX", false},
      {"X then 255", "X\xff", false},
      {"255 then lower-case x", "\xff" "x", false},
      {"255 then the up-arrow scan code", "\xff" "H", false},
      {"255 alone", "\xff", false},
      {"close entry with one more character", "\xff" "XX", false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.at("read", 0, [&] { headless::push_entry(c.entry); });
    if (!c.ends) script.esc_ends_run(1);
    EXPECT_EQ(script.play(), 0);
    Log expected;
    idle_passes(expected, c.ends ? 1 : 2);
    exit_steps(expected, 1, 1);
    EXPECT_EQ(script.log, expected);
  }
}

// What the player meets when "score.dat" is not a regular file (each kind of such
// file is the file access's own test, in platform_tests.cpp): no best, and a better
// hold is shown and kept for the run but never written.
TEST_F(Game, ScoreFileThatIsADirectoryGivesNoBestAndIsNeverWritten) {
  std::filesystem::create_directory(SCORE_FILE_NAME);
  Script script;
  script.readings({2000.0, 2000.0, 2004.5});
  script.hold_space(1, 3);
  script.esc_ends_run(1);
  const Screen after = expected_screen(45, 45, RAISED);
  EXPECT_EQ(script.play(), 0);
  EXPECT_EQ(best_score, 45) << "kept for the run although the save was lost";
  EXPECT_EQ(mismatch(after), "");
  EXPECT_TRUE(std::filesystem::is_directory(SCORE_FILE_NAME));
  EXPECT_TRUE(std::filesystem::is_empty(SCORE_FILE_NAME));
}

}  // namespace
