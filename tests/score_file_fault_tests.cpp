// Faults of the file system under a running game: a folder that cannot be written, a
// score file that turns read-only, is replaced by a directory or a FIFO or cannot be
// read, a full file system, the working folder removed, and two games in one folder
// saving in turn. Each game runs in a child process on the headless backend, driven
// hold by hold through pipes, so that a crash or a blocked open shows as such; after
// every hold the test checks what the game holds as its best score and what the file
// holds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "draw_string.h"
#include "game.h"
#include "headless.h"
#include "high_score.h"
#include "platform.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::Bytes;
using test_support::concat;
using test_support::describe;

// The record the game saves for `score`: the score and its check word.
Bytes record_bytes(std::int32_t score) {
  return test_support::record_bytes(static_cast<std::uint32_t>(score),
                                    static_cast<std::uint32_t>(digit_sum(score)));
}

// Writes the file as the test's own user, open to everyone so that an unprivileged game
// can write it too.
void put_file(const fs::path& name, const Bytes& content) {
  test_support::put_file(name, content);
  ::chmod(name.c_str(), 0666);
}

std::optional<Bytes> file_bytes(const fs::path& name) { return test_support::file_bytes(name); }

// ---- Reads that fail ----------------------------------------------------------------
// The test program is linked with its calls of read(2) routed through __wrap_read
// (tests/CMakeLists.txt), the file table's among them. In a game's child process a read
// of a regular file that carries the sticky bit, which nothing else here sets, fails
// with EIO, as on a disk with a bad sector or a network share that went away; the test
// sets and clears the bit with chmod, as one more fault of the file system.
bool reads_can_fail = false;

void make_reads_fail(const fs::path& file, bool fail) {
  ASSERT_EQ(::chmod(file.c_str(), fail ? (S_ISVTX | 0666) : 0666), 0);
}

}  // namespace

#if defined(PELOCADES_READ_FAULTS)
extern "C" ssize_t __real_read(int fd, void* dest, size_t n);
extern "C" ssize_t __wrap_read(int fd, void* dest, size_t n) {
  struct stat st {};
  if (reads_can_fail && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_ISVTX)) {
    errno = EIO;
    return -1;
  }
  return __real_read(fd, dest, n);
}
#endif

namespace {

// ---- A game in a child process -----------------------------------------------------

// What the child tells the test: at the start of a pass (the game is waiting for the
// next hold), and once when the game has ended.
struct Report {
  enum Kind : std::int32_t { Waiting = 1, Ended = 2 } kind;
  std::int32_t best;        // best_score
  std::int32_t last_score;  // the score of the last hold, 0 before the first
  std::int32_t status;      // the exit status, for Ended
};

struct Order {
  enum Kind : std::int32_t { Hold = 1, Quit = 2 } kind;
  std::int32_t tenths;
};

// A run of the game in `dir`, in a child process that is unprivileged when the test
// runs as root (so that permissions mean what they say). Each hold scores exactly the
// tenths asked for: the clock reads t0 at the hold's start and first repetition and
// t0 + tenths / 10 + 0.01 s at the second, after which Space is up.
class GameInstance {
 public:
  explicit GameInstance(const fs::path& dir) : dir_(dir) {}
  GameInstance(const GameInstance&) = delete;
  GameInstance& operator=(const GameInstance&) = delete;
  ~GameInstance() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {to_child_, from_child_})
      if (fd >= 0) ::close(fd);
  }

  // Starts the game; gives its report once start-up is done (the best score it loaded).
  std::optional<Report> start() {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) return fail("no pipes");
    pid_ = ::fork();
    if (pid_ < 0) return fail("cannot fork");
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      child(down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_child_ = down[1];
    from_child_ = up[0];
    return next_report();
  }

  std::optional<Report> hold(std::int32_t tenths) {
    if (!send({Order::Hold, tenths})) return std::nullopt;
    return next_report();
  }
  // The same in two halves, so that two games can be set off together.
  bool send_hold(std::int32_t tenths) { return send({Order::Hold, tenths}); }
  std::optional<Report> report() { return next_report(); }

  // Esc: gives the game's exit status once the process has ended.
  std::optional<int> quit() {
    if (!send({Order::Quit, 0})) return std::nullopt;
    const auto report = next_report();
    if (!report || report->kind != Report::Ended) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      problem_ = "the child did not exit normally";
      return std::nullopt;
    }
    return report->status;
  }

  // Why the last call gave nothing.
  const std::string& problem() const { return problem_; }

 private:
  std::nullopt_t fail(const char* what) {
    problem_ = what;
    return std::nullopt;
  }

  bool send(const Order& order) {
    if (::write(to_child_, &order, sizeof order) == static_cast<ssize_t>(sizeof order)) return true;
    problem_ = "the game is gone";
    return false;
  }

  // A report, or nothing when the child crashed (the pipe closes) or is stuck: the limit
  // is a guard against a blocked open, far beyond what a hold takes.
  std::optional<Report> next_report() {
    pollfd p{from_child_, POLLIN, 0};
    const int ready = ::poll(&p, 1, 20000);
    if (ready == 0) return fail("the game is blocked");
    Report r{};
    if (ready < 0 || ::read(from_child_, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) {
      int status = 0;
      if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
        pid_ = -1;
        problem_ = WIFSIGNALED(status)
                       ? "the game crashed with signal " + std::to_string(WTERMSIG(status))
                       : "the game ended with status " + std::to_string(WEXITSTATUS(status));
      } else {
        problem_ = "no report from the game";
      }
      return std::nullopt;
    }
    return r;
  }

  // The child: the game with a hook that takes its orders. Never returns.
  [[noreturn]] void child(int orders, int reports) {
    if (!test_support::drop_root()) ::_exit(3);
    reads_can_fail = true;
    if (::chdir(dir_.c_str()) != 0) ::_exit(4);
    headless::reset();
    reset_game_state();
    pen_state() = PenState{};

    enum class Phase { Waiting, Holding, Quitting } phase = Phase::Waiting;
    int readings = 0, holds = 0, esc_looks = 0;
    std::int32_t tenths = 0, last_score = 0;
    double t0 = 0;
    auto tell = [&](const Report& r) {
      if (::write(reports, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) ::_exit(5);
    };
    headless::set_hook([&](const headless::CallInfo& info) {
      if (info.call == headless::Call::SecondsNow && phase == Phase::Holding) {
        ++readings;  // 1: hold_start, 2: first repetition, 3: second repetition
        headless::set_clock(readings < 3 ? t0 : t0 + tenths / 10.0 + 0.01);
      } else if (info.call == headless::Call::KeyDown && info.arg == SCAN_SPACE) {
        if (phase == Phase::Holding) {
          if (readings < 3) return;
          headless::set_key(SCAN_SPACE, false);
          headless::refresh_pass();
          last_score = current_score;
          phase = Phase::Waiting;
          return;
        }
        if (phase != Phase::Waiting) return;
        tell({Report::Waiting, best_score, last_score, 0});
        Order order{};
        if (::read(orders, &order, sizeof order) != static_cast<ssize_t>(sizeof order)) ::_exit(6);
        if (order.kind == Order::Hold) {
          phase = Phase::Holding;
          readings = 0;
          tenths = order.tenths;
          t0 = 10000.0 + 1000.0 * holds++;
          headless::set_key(SCAN_SPACE, true);
        } else {
          phase = Phase::Quitting;
          headless::set_key(SCAN_ESC, true);
        }
        headless::refresh_pass();
      } else if (info.call == headless::Call::KeyDown && info.arg == SCAN_ESC &&
                 phase == Phase::Quitting) {
        // The pass's look ends the loop; the exit's first look finds Esc released.
        if (++esc_looks == 2) {
          headless::set_key(SCAN_ESC, false);
          headless::refresh_pass();
        }
      }
    });
    int status = -1;
    try {
      run_game(0, nullptr);
    } catch (const headless::ProgramEnded& ended) { status = ended.status; } catch (...) {
      ::_exit(7);
    }
    tell({Report::Ended, best_score, last_score, status});
    ::_exit(0);
  }

  fs::path dir_;
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string problem_;
};

// One step of a scenario: something done to the file system (or nothing), then a hold,
// then what the game and the file must hold.
struct Step {
  const char* what;
  std::function<void()> fault;  // may be empty
  std::int32_t hold_tenths;
  std::int32_t best_after;
  std::optional<Bytes> file_after;  // nothing: no regular file
};

// Runs the steps on one game in `dir`, started with `best_at_start` loaded (not checked
// when nothing), and ends it with Esc.
void play_steps(const fs::path& dir, std::optional<std::int32_t> best_at_start,
                const std::vector<Step>& steps) {
  GameInstance game(dir);
  const auto started = game.start();
  ASSERT_TRUE(started) << game.problem();
  if (best_at_start) {
    EXPECT_EQ(started->best, *best_at_start);
  }
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.fault) s.fault();
    const auto report = game.hold(s.hold_tenths);
    ASSERT_TRUE(report) << game.problem();
    EXPECT_EQ(report->last_score, s.hold_tenths);
    EXPECT_EQ(report->best, s.best_after);
    const auto now = file_bytes(dir / SCORE_FILE_NAME);
    EXPECT_EQ(now, s.file_after) << "the file has " << describe(now);
  }
  const auto status = game.quit();
  ASSERT_TRUE(status) << game.problem();
  EXPECT_EQ(*status, 0);
}

class ScoreFileFault : public ::testing::Test {
 protected:
  void SetUp() override { headless::reset(); }
  void TearDown() override { headless::reset(); }
  fs::path dir() const { return dir_.path(); }
  fs::path score_file() const { return dir() / SCORE_FILE_NAME; }

  test_support::TempDir dir_;
};

const Bytes TAIL = {0xa5, 0x5a, 0x0f};

// ---- Tests ------------------------------------------------------------------------------

TEST_F(ScoreFileFault, AFolderThatCannotBeWritten) {
  // No file and no way to make one: nothing is ever stored, the game plays on with its
  // best score in memory.
  {
    SCOPED_TRACE("no score file");
    const fs::path d = dir() / "locked";
    fs::create_directory(d);
    ::chmod(d.c_str(), 0555);
    play_steps(d, 0,
               {
                   {"a better hold: the save is lost", {}, 15, 15, std::nullopt},
                   {"a worse hold", {}, 10, 15, std::nullopt},
                   {"a better hold again", {}, 20, 20, std::nullopt},
               });
    EXPECT_TRUE(fs::is_empty(d));
  }
  // A writable file in such a folder is overwritten in place, which needs no right to
  // the folder.
  {
    SCOPED_TRACE("writable score file");
    const fs::path d = dir() / "locked-with-file";
    fs::create_directory(d);
    put_file(d / SCORE_FILE_NAME, concat(record_bytes(100), TAIL));
    ::chmod(d.c_str(), 0555);
    play_steps(d, 100,
               {
                   {"a better hold is saved", {}, 150, 150, concat(record_bytes(150), TAIL)},
                   {"a worse hold", {}, 120, 150, concat(record_bytes(150), TAIL)},
               });
  }
}

TEST_F(ScoreFileFault, AFileThatBecomesReadOnlyDuringTheRun) {
  put_file(score_file(), concat(record_bytes(100), TAIL));
  const fs::path file = score_file();
  play_steps(dir(), 100,
             {
                 {"saved while writable", {}, 150, 150, concat(record_bytes(150), TAIL)},
                 {"read-only: the save is lost, the stored 150 stays",
                  [&] { ::chmod(file.c_str(), 0444); }, 200, 200, concat(record_bytes(150), TAIL)},
                 {"a hold below the best in memory is not saved",
                  {},
                  180,
                  200,
                  concat(record_bytes(150), TAIL)},
                 {"writable again: the next better hold is saved",
                  [&] { ::chmod(file.c_str(), 0666); }, 250, 250, concat(record_bytes(250), TAIL)},
             });
}

TEST_F(ScoreFileFault, TheFileReplacedByADirectoryOrAFifoDuringTheRun) {
  int fifo_reader = -1;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> replace;
    std::function<void(const fs::path&)> check_and_remove;  // what took the file's place
    // clang-format off
  } const cases[] = {
      {"directory",
       [](const fs::path& f) { fs::create_directory(f); },
       [](const fs::path& f) {
         EXPECT_TRUE(fs::is_directory(f));
         EXPECT_TRUE(fs::is_empty(f));
         fs::remove(f);
       }},
      {"FIFO",
       [&](const fs::path& f) {
         ASSERT_EQ(::mkfifo(f.c_str(), 0666), 0);
         ::chmod(f.c_str(), 0666);
         // A reader holds it open, so anything the save wrote would wait in the pipe.
         fifo_reader = ::open(f.c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(fifo_reader, 0);
       },
       [&](const fs::path& f) {
         char byte;
         EXPECT_LE(::read(fifo_reader, &byte, 1), 0) << "the save wrote into the FIFO";
         ::close(fifo_reader);
         EXPECT_TRUE(fs::is_fifo(f));
         fs::remove(f);
       }},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path d = dir() / c.name;
    fs::create_directory(d);
    ::chmod(d.c_str(), 0777);
    const fs::path file = d / SCORE_FILE_NAME;
    put_file(file, record_bytes(100));
    play_steps(d, 100,
               {
                   {"saved into the file", {}, 150, 150, record_bytes(150)},
                   {"replaced: the save is lost and nothing blocks",
                    [&] {
                      fs::remove(file);
                      c.replace(file);
                    },
                    200, 200, std::nullopt},
                   {"a hold below the best in memory is not saved", {}, 190, 200, std::nullopt},
                   {"removed again: the next better hold creates the file",
                    [&] { c.check_and_remove(file); }, 300, 300, record_bytes(300)},
               });
  }
}

// A read that fails (not the end of the file) says nothing about what the file holds:
// the zeros it leaves would pass as a valid record of 0. A save whose read fails leaves
// the file alone; a load whose read fails gives 0, and the run never writes the file.
TEST_F(ScoreFileFault, AFileWhoseReadsFailIsNeverWrittenOver) {
#if !defined(PELOCADES_READ_FAULTS)
  GTEST_SKIP() << "reads cannot be made to fail in this build";
#endif
  const fs::path file = score_file();
  {
    SCOPED_TRACE("reads fail at a save");
    put_file(file, concat(record_bytes(100), TAIL));
    play_steps(dir(), 100,
               {
                   {"another game stores 500, then reads fail: the save is lost, the 500 stays",
                    [&] {
                      put_file(file, concat(record_bytes(500), TAIL));
                      make_reads_fail(file, true);
                    },
                    150, 150, concat(record_bytes(500), TAIL)},
                   {"a better hold while reads still fail: lost as well", {}, 160, 160,
                    concat(record_bytes(500), TAIL)},
                   {"reads work again: the save finds the 500 and shows it",
                    [&] { make_reads_fail(file, false); }, 170, 500,
                    concat(record_bytes(500), TAIL)},
               });
  }
  {
    SCOPED_TRACE("reads fail at the load");
    put_file(file, concat(record_bytes(500), TAIL));
    make_reads_fail(file, true);
    play_steps(dir(), 0,
               {
                   {"a hold while reads fail: kept in memory", {}, 120, 120,
                    concat(record_bytes(500), TAIL)},
                   // Even a hold above the stored best: the run does not know what the
                   // file holds, so it never writes it.
                   {"reads work again: still never written in this run",
                    [&] { make_reads_fail(file, false); }, 600, 600,
                    concat(record_bytes(500), TAIL)},
               });
    SCOPED_TRACE("the next run");
    play_steps(dir(), 500,
               {{"reads and saves as usual", {}, 700, 700, concat(record_bytes(700), TAIL)}});
  }
}

TEST_F(ScoreFileFault, TheWorkingFolderRemovedDuringTheRun) {
  const fs::path d = dir() / "gone";
  fs::create_directory(d);
  ::chmod(d.c_str(), 0777);
  put_file(d / SCORE_FILE_NAME, record_bytes(100));
  play_steps(
      d, 100,
      {
          {"saved", {}, 150, 150, record_bytes(150)},
          {"folder removed: the save is lost", [&] { fs::remove_all(d); }, 200, 200, std::nullopt},
      });
  EXPECT_FALSE(fs::exists(d)) << "the save made the folder again";
}

// A small tmpfs of its own, filled up by the test. Mounting needs root; elsewhere the
// test is skipped.
class FullFileSystem : public ScoreFileFault {
 protected:
  void SetUp() override {
    ScoreFileFault::SetUp();
    mount_point_ = dir() / "small";
    fs::create_directory(mount_point_);
    if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=16k,mode=0777") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); it needs root";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_ && ::umount(mount_point_.c_str()) != 0)
      ::umount2(mount_point_.c_str(), MNT_DETACH);
    ScoreFileFault::TearDown();
  }

  // Appends to a filler file until the file system has no block left.
  void fill_up() {
    const int fd = ::open((mount_point_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(1024, 'f');
    ssize_t w;
    while ((w = ::write(fd, block.data(), block.size())) > 0) {}
    const int err = errno;
    ::close(fd);
    ASSERT_EQ(err, ENOSPC) << "the filler stopped for another reason";
    // Make sure not even a byte more fits.
    const int probe = ::open((mount_point_ / "filler").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(probe, 0);
    ASSERT_EQ(::write(probe, "x", 1), -1);
    ::close(probe);
  }
  void empty_out() { fs::remove(mount_point_ / "filler"); }

  fs::path mount_point_;
  bool mounted_ = false;
};

TEST_F(FullFileSystem, SavesOverTheStoredRecordInPlaceAndLosesOnlyWhatNeedsNewSpace) {
  const fs::path file = mount_point_ / SCORE_FILE_NAME;
  put_file(file, record_bytes(100));
  play_steps(
      mount_point_, 100,
      {
          // The record's 8 bytes already have their block: overwriting them needs no space.
          {"full: the stored record is overwritten in place", [&] { fill_up(); }, 150, 150,
           record_bytes(150)},
          // Deleted during the run while full: the save can make an empty file but write no
          // byte into it, so the file stays empty (a best score of 0); nothing stored is lost.
          {"full, file deleted: the save is lost",
           [&] {
             fs::remove(file);
             empty_out();
             fill_up();
           },
           200, 200, Bytes{}},
          {"space again: the next better hold is saved", [&] { empty_out(); }, 250, 250,
           record_bytes(250)},
      });
}

// Another program holding an exclusive lock on the file (flock, as a second game
// saving does for a moment, or a backup tool for longer). The lock is taken by the test
// on a descriptor of its own and let go from a thread of its own.
class HeldFile {
 public:
  explicit HeldFile(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CLOEXEC)) {
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldFile() {
    if (letting_go_.joinable()) letting_go_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool locked() const { return locked_; }
  void let_go_after(std::chrono::milliseconds wait) {
    letting_go_ = std::thread([this, wait] {
      std::this_thread::sleep_for(wait);
      let_go();
    });
  }
  // Until let_go_after has let go.
  void wait_until_let_go() {
    if (letting_go_.joinable()) letting_go_.join();
  }
  void let_go() { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
  bool locked_ = false;
  std::thread letting_go_;
};

// A lock that passes costs nothing: held through the load, the file is read by the
// first save that gets it, which keeps a better stored best and shows it, or writes the
// new one. A save that waits in vain loses only its own best, kept in memory; the saves
// after it try once, and the first that gets the file saves.
TEST_F(ScoreFileFault, AFileLockedByAnotherProgramIsWaitedForAndSavedOnceFree) {
  const fs::path file = score_file();
  {
    SCOPED_TRACE("locked for a moment at the start: the load waits and reads it");
    put_file(file, record_bytes(100));
    HeldFile held(file);
    ASSERT_TRUE(held.locked());
    held.let_go_after(std::chrono::milliseconds(300));
    play_steps(dir(), 100, {{"a better hold is saved", {}, 150, 150, record_bytes(150)}});
  }
  {
    // The start may or may not come within the load's wait of the lock's end; what the
    // file and the readout come to after that is the same either way.
    SCOPED_TRACE("locked for the first 2 s after the start, then free");
    put_file(file, record_bytes(150));
    HeldFile held(file);
    ASSERT_TRUE(held.locked());
    held.let_go_after(std::chrono::seconds(2));
    play_steps(dir(), std::nullopt,
               {
                   {"let go: a hold below the stored 150 shows the 150",
                    [&] { held.wait_until_let_go(); }, 120, 150, record_bytes(150)},
                   {"a better hold is saved", {}, 170, 170, record_bytes(170)},
               });
  }
  {
    SCOPED_TRACE("locked through the whole load, then let go");
    put_file(file, record_bytes(150));
    HeldFile held(file);
    ASSERT_TRUE(held.locked());
    play_steps(dir(), 0,
               {
                   {"let go: a hold below the stored 150 reads it and shows it",
                    [&] { held.let_go(); }, 120, 150, record_bytes(150)},
                   {"a better hold is saved", {}, 160, 160, record_bytes(160)},
               });
    put_file(file, record_bytes(150));
    HeldFile again(file);
    ASSERT_TRUE(again.locked());
    play_steps(dir(), 0,
               {
                   {"let go: a hold above the stored 150 is saved", [&] { again.let_go(); }, 170,
                    170, record_bytes(170)},
               });
  }
  {
    SCOPED_TRACE("locked through the load and the first save, then let go");
    put_file(file, record_bytes(150));
    HeldFile held(file);
    ASSERT_TRUE(held.locked());
    play_steps(dir(), 0,
               {
                   {"a hold while it is still locked: kept in memory", {}, 120, 120,
                    record_bytes(150)},
                   {"let go: the next better hold reads the stored 150 and shows it",
                    [&] { held.let_go(); }, 130, 150, record_bytes(150)},
                   {"a better hold is saved", {}, 160, 160, record_bytes(160)},
               });
  }
  {
    SCOPED_TRACE("locked after the start for good, then let go");
    put_file(file, record_bytes(150));
    std::optional<HeldFile> held;
    play_steps(dir(), 150,
               {
                   {"a save that meets a lock never granted is lost",
                    [&] {
                      held.emplace(file);
                      ASSERT_TRUE(held->locked());
                    },
                    160, 160, record_bytes(150)},
                   {"locked still: lost as well", {}, 165, 165, record_bytes(150)},
                   {"let go: the next better hold is saved", [&] { held->let_go(); }, 170, 170,
                    record_bytes(170)},
               });
  }
}

// Two games started in one folder, saving in turn. Each compares a hold with the best
// score it has in memory (read at its own start, or beaten since); its save then reads
// the record again under the lock and keeps a better one that the other game stored
// meanwhile, which it shows from then on. The file always holds one whole, valid
// record: the best of all the saves.
TEST_F(ScoreFileFault, TwoGamesInOneFolderSavingInTurn) {
  put_file(score_file(), concat(record_bytes(100), TAIL));
  GameInstance a(dir()), b(dir());
  const auto a_started = a.start();
  ASSERT_TRUE(a_started) << a.problem();
  const auto b_started = b.start();
  ASSERT_TRUE(b_started) << b.problem();
  EXPECT_EQ(a_started->best, 100);
  EXPECT_EQ(b_started->best, 100);

  struct Turn {
    const char* what;
    GameInstance* game;
    std::int32_t tenths;
    std::int32_t best_after;
    std::int32_t file_after;
    // clang-format off
  } const turns[] = {
      {"A beats 100: saved", &a, 150, 150, 150},
      {"B beats its own 100, but A's 150 stays and B shows it", &b, 120, 150, 150},
      {"A below its own 150: not saved", &a, 130, 150, 150},
      {"B beats 150: saved", &b, 200, 200, 200},
      {"A beats its own 150, but B's 200 stays and A shows it", &a, 170, 200, 200},
      {"B below its own 200: not saved", &b, 180, 200, 200},
      {"A beats 200: saved", &a, 210, 210, 210},
  };
  // clang-format on
  for (const Turn& t : turns) {
    SCOPED_TRACE(t.what);
    const auto report = t.game->hold(t.tenths);
    ASSERT_TRUE(report) << t.game->problem();
    EXPECT_EQ(report->best, t.best_after);
    const auto now = file_bytes(score_file());
    EXPECT_EQ(now, concat(record_bytes(t.file_after), TAIL)) << "the file has " << describe(now);
  }
  const auto a_status = a.quit();
  ASSERT_TRUE(a_status) << a.problem();
  const auto b_status = b.quit();
  ASSERT_TRUE(b_status) << b.problem();
  EXPECT_EQ(*a_status, 0);
  EXPECT_EQ(*b_status, 0);

  // A third start reads the best of them.
  GameInstance c(dir());
  const auto c_started = c.start();
  ASSERT_TRUE(c_started) << c.problem();
  EXPECT_EQ(c_started->best, 210);
  ASSERT_TRUE(c.quit()) << c.problem();
}

// Two games in one folder finishing their holds at the same moment, round after round:
// both beat what they have in memory, so both save at once. The file must end each
// round with the higher of the two scores, whichever save came last, and each game
// shows its own score or the higher one, never anything lower.
TEST_F(ScoreFileFault, TwoGamesSavingAtOnceNeverKeepTheLowerBest) {
  constexpr int ROUNDS = 200;
  GameInstance a(dir()), b(dir());
  ASSERT_TRUE(a.start()) << a.problem();
  ASSERT_TRUE(b.start()) << b.problem();
  std::mt19937 random(20261225);  // fixed, so that a failing run can be repeated
  int lower_saved_last = 0;       // rounds in which the lower score's save came second
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round + 1);
    // Both above every score so far; which one is higher changes at random.
    const std::int32_t base = 100 + 10 * round;
    const bool a_higher = random() % 2 == 0;
    const std::int32_t a_tenths = base + (a_higher ? 7 : 3), b_tenths = base + (a_higher ? 3 : 7);
    ASSERT_TRUE(a.send_hold(a_tenths)) << a.problem();
    ASSERT_TRUE(b.send_hold(b_tenths)) << b.problem();
    const auto a_report = a.report();
    ASSERT_TRUE(a_report) << a.problem();
    const auto b_report = b.report();
    ASSERT_TRUE(b_report) << b.problem();
    const std::int32_t higher = base + 7;
    const auto now = file_bytes(score_file());
    ASSERT_EQ(now, record_bytes(higher)) << "the file has " << describe(now);
    for (const auto& [report, own] : {std::pair{*a_report, a_tenths}, std::pair{*b_report, b_tenths}}) {
      EXPECT_EQ(report.last_score, own);
      EXPECT_TRUE(report.best == own || report.best == higher) << report.best;
      if (own != higher && report.best == higher) ++lower_saved_last;
    }
  }
  ASSERT_TRUE(a.quit()) << a.problem();
  ASSERT_TRUE(b.quit()) << b.problem();
  std::printf("of %d rounds, %d had the lower score saved after the higher one\n", ROUNDS,
              lower_saved_last);
}

}  // namespace
