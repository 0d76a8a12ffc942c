// The lifecycle that every backend with a window shares (core/backend.h), on a backend
// of the test's own: the refresh thread's open handshake, the one-line error, the end
// that stops, wakes and joins, a signal's bounded close, the single-thread mode's
// passes at the program's pauses and key calls by the backend's clock, and a backend
// that watches the program's calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "input.h"

namespace {

using namespace std::chrono_literals;

struct Ended {
  int status;
};

// What the lifecycle asked of the backend, and on which thread.
class TestBackend final : public core::Backend {
 public:
  Threading mode = Threading::RefreshThread;
  std::string open_error;
  std::shared_future<void> open_may_finish;  // when valid, open_window waits for it
  std::thread::id program_thread = std::this_thread::get_id();

  std::mutex m;
  std::vector<std::string> calls;
  std::atomic<bool> opened_elsewhere{false}, closed_elsewhere{false};
  std::string fatal;
  std::atomic<int> passes{0};
  std::atomic<int> presents{0};
  std::vector<int> pauses;
  bool watch = false;                            // watches the program's calls
  std::vector<int> presents_at_calls;            // when it was told of each
  std::optional<core::Clock::time_point> clock;  // a clock of its own, moved by its pauses
  core::Clock::duration present_takes{};         // by that clock

  void note(const std::string& c) {
    std::lock_guard lk(m);
    calls.push_back(c);
  }

  Threading threading() const override { return mode; }
  std::string open_window() override {
    opened_elsewhere = std::this_thread::get_id() != program_thread;
    if (open_may_finish.valid()) open_may_finish.wait();
    note("open");
    return open_error;
  }
  void close_window() override {
    closed_elsewhere = std::this_thread::get_id() != program_thread;
    note("close");
  }
  void pause(int ms) override {
    pauses.push_back(ms);
    if (clock) *clock += std::chrono::milliseconds(ms);
    if (mode == Threading::RefreshThread) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  void report_fatal(const std::string& line) override { fatal = line; }
  [[noreturn]] void exit_process(int status) override {
    note("exit " + std::to_string(status));
    throw Ended{status};
  }
  void handle_messages() override {
    ++passes;
    core::report_key(core::keys::SPACE, true);
  }
  void present_rows(const std::uint8_t (*)[SCREEN_WIDTH], const int*, int) override {
    ++presents;
    if (clock) *clock += present_takes;
  }
  core::Clock::time_point now() override { return clock ? *clock : core::Clock::now(); }
  bool watches_program() const override { return watch; }
  void program_call(core::ProgramCall call, int arg) override {
    if (!watch) return;
    static const char* const names[] = {"key_down", "read_key", "sleep_ms", "end_program"};
    note(names[static_cast<int>(call)] + (" " + std::to_string(arg)));
    presents_at_calls.push_back(presents);
  }
};

TestBackend* current = nullptr;

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    current = &b;
    core::files_open();  // the file table exists before any thread
  }
  void TearDown() override { current = nullptr; }
  int end(int status) {
    try {
      end_program(status);
    } catch (const Ended& e) { return e.status; }
    return -1;
  }
  TestBackend b;
};

}  // namespace

core::Backend& core::backend() { return *current; }
double seconds_now() { return 0.0; }

namespace {

TEST_F(KitTest, TheRefreshThreadOpensServesAndClosesTheWindowAndTheEndJoinsIt) {
  init_platform(0, nullptr);
  set_window_title("Pelocades, and a caption far longer than the window keeps" +
                   std::string(200, '.'));
  EXPECT_EQ(core::state().title.size(), 127u);
  EXPECT_FALSE(open_screen(320, 200, 8, true)) << "only 640 x 480 at 8 bits";
  ASSERT_TRUE(open_screen(SCREEN_WIDTH, SCREEN_HEIGHT, 8, true));
  EXPECT_TRUE(b.opened_elsewhere) << "opened on the refresh thread";
  EXPECT_TRUE(open_screen(SCREEN_WIDTH, SCREEN_HEIGHT, 8, true)) << "a second call opens nothing";
  fill_box(0, 0, 9, 9, 14);
  // The pause presents, and the passes run meanwhile (a loaded machine may need more
  // than one pause for them).
  for (int i = 0; i < 400 && (b.presents.load() == 0 || b.passes.load() == 0); ++i) sleep_ms(25);
  EXPECT_GE(b.presents.load(), 1);
  EXPECT_GE(b.passes.load(), 1);
  EXPECT_TRUE(key_down(SCAN_SPACE)) << "the key table from what handle_messages reported";
  EXPECT_EQ(end(3), 3);
  EXPECT_TRUE(b.closed_elsewhere) << "closed on the refresh thread";
  EXPECT_EQ(b.calls, (std::vector<std::string>{"open", "close", "exit 3"}));
  EXPECT_EQ(b.pauses.front(), 25) << "the program's pause, in full";
}

TEST_F(KitTest, AWindowThatCannotOpenEndsTheProgramWithTheOneLineError) {
  const struct {
    core::Backend::Threading mode;
    const char* why;
  } cases[] = {{core::Backend::Threading::RefreshThread, "no display"},
               {core::Backend::Threading::SingleThread, "the page has no canvas"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    b.calls.clear();
    b.mode = c.mode;
    b.open_error = c.why;
    init_platform(0, nullptr);
    int status = -1;
    try {
      open_screen(SCREEN_WIDTH, SCREEN_HEIGHT, 8, true);
    } catch (const Ended& e) { status = e.status; }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(b.fatal, std::string("pelocades: cannot open a window or a full screen: ") + c.why);
    const std::vector<std::string> refresh_thread{"open", "close", "exit 1"},
        single{"open", "exit 1"};
    EXPECT_EQ(b.calls, c.mode == core::Backend::Threading::RefreshThread ? refresh_thread : single);
  }
  core::key_call_hook = nullptr;
}

TEST_F(KitTest, ASignalsCloseWaitsItsBoundAndGivesUpOnARefreshThreadStuckInOpening) {
  std::promise<void> finish;
  b.open_may_finish = finish.get_future().share();
  EXPECT_TRUE(core::close_window_within(10ms)) << "no refresh thread: nothing to wait for";
  std::thread program([] { open_screen(SCREEN_WIDTH, SCREEN_HEIGHT, 8, true); });
  while (!b.opened_elsewhere) std::this_thread::sleep_for(1ms);  // inside open_window
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(core::close_window_within(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms) << "gave up before its bound";
  finish.set_value();  // the display answers at last
  program.join();
  // Asked to stop meanwhile, the thread ran no pass and closed the window at once.
  EXPECT_TRUE(core::close_window_within(5s));
  EXPECT_EQ(b.passes.load(), 0);
  EXPECT_EQ(end(0), 0);
  EXPECT_EQ(b.calls, (std::vector<std::string>{"open", "close", "exit 0"}));
}

TEST_F(KitTest, SingleThreadModeRunsThePassesAtThePausesAndKeyCalls) {
  b.mode = core::Backend::Threading::SingleThread;
  b.open_error.clear();
  // Time as the backend's own clock tells it, so that a slow present cannot shorten
  // the turn.
  b.clock = core::Clock::time_point(100s);
  init_platform(0, nullptr);
  ASSERT_TRUE(open_screen(SCREEN_WIDTH, SCREEN_HEIGHT, 8, true));
  EXPECT_FALSE(b.opened_elsewhere) << "on the program's thread";
  EXPECT_EQ(b.passes.load(), 0);
  fill_box(0, 0, 9, 9, 14);
  sleep_ms(25);
  EXPECT_EQ(b.presents.load(), 1) << "presented as the pause begins";
  EXPECT_EQ(b.passes.load(), 1) << "the events the turn brought, after it";
  EXPECT_EQ(b.pauses, (std::vector<int>{25}));
  EXPECT_TRUE(key_down(SCAN_SPACE));
  // Polling keys without a pause: a pass and a turn once a period has gone by.
  const int before = b.passes.load();
  *b.clock += b.period();
  fill_box(0, 20, 9, 29, 14);
  key_down(SCAN_ESC);
  EXPECT_GE(b.passes.load(), before + 1);
  EXPECT_EQ(b.presents.load(), 2) << "the new picture, within the bound on waiting";
  EXPECT_EQ(b.pauses.back(), 0) << "the turn of a key call is as short as the system gives";
  fill_box(0, 40, 9, 49, 14);
  EXPECT_EQ(end(0), 0);
  EXPECT_EQ(b.presents.load(), 3) << "the last picture stays";
  EXPECT_EQ(b.calls, (std::vector<std::string>{"open", "close", "exit 0"}));
  core::key_call_hook = nullptr;
}

TEST_F(KitTest, SingleThreadModeGoesByTheBackendsOwnClock) {
  b.mode = core::Backend::Threading::SingleThread;
  b.clock = core::Clock::time_point(100s);
  init_platform(0, nullptr);
  ASSERT_TRUE(open_screen(SCREEN_WIDTH, SCREEN_HEIGHT, 8, true));
  // Real time goes by while the backend's clock stands: no turn is due at a key call.
  std::this_thread::sleep_for(b.period() + 2ms);
  key_down(SCAN_ESC);
  EXPECT_EQ(b.passes.load(), 0);
  EXPECT_TRUE(b.pauses.empty());
  *b.clock += b.period();
  key_down(SCAN_ESC);
  EXPECT_GE(b.passes.load(), 1) << "a period has gone by on the backend's clock";
  EXPECT_EQ(b.pauses, (std::vector<int>{0}));
  // The pause lasts 25 ms on that clock, a present that takes 10 of them included.
  b.present_takes = 10ms;
  fill_box(0, 0, 9, 9, 14);
  sleep_ms(25);
  EXPECT_EQ(b.pauses, (std::vector<int>{0, 15}));
  EXPECT_EQ(end(0), 0);
}

TEST_F(KitTest, ABackendThatWatchesTheProgramIsToldOfEachCallBeforeItActs) {
  for (const auto mode :
       {core::Backend::Threading::RefreshThread, core::Backend::Threading::SingleThread}) {
    SCOPED_TRACE(mode == core::Backend::Threading::RefreshThread ? "refresh thread"
                                                                : "single thread");
    b.calls.clear();
    b.presents_at_calls.clear();
    b.presents = 0;
    b.mode = mode;
    b.watch = true;
    b.clock.reset();
    // In single-thread mode no turn falls due at the key calls.
    if (mode == core::Backend::Threading::SingleThread) b.clock = core::Clock::time_point(100s);
    init_platform(0, nullptr);
    ASSERT_TRUE(open_screen(SCREEN_WIDTH, SCREEN_HEIGHT, 8, true));
    key_down(SCAN_ESC);
    read_key();
    sleep_ms(5);
    EXPECT_EQ(end(0), 0);
    EXPECT_EQ(b.calls, (std::vector<std::string>{"open", "key_down 1", "read_key 0", "sleep_ms 5",
                                                 "end_program 0", "close", "exit 0"}));
    if (mode == core::Backend::Threading::SingleThread) {
      EXPECT_EQ(b.presents_at_calls, (std::vector<int>{0, 0, 0, 1}))
          << "the pause presents after the backend was told of it";
    }
  }
  b.mode = core::Backend::Threading::RefreshThread;
  b.watch = false;
  init_platform(0, nullptr);
  EXPECT_EQ(core::key_call_hook, nullptr) << "nothing watches the keys of a refresh-thread backend";
}

}  // namespace
