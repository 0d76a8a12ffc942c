// The file table's rules over a scripted system: which opening steps are tried, how
// each class of failure is taken, zero-filled short reads, retries and the handles'
// bookkeeping; and the score file's load and save over it while another program holds
// the file or its reads fail, where the script tells how often the file was tried.
// The real adapters meet real files in platform_tests and files_tests, and the game
// meets a real lock in score_file_fault_tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "headless.h"
#include "high_score.h"
#include "test_support.h"

namespace {

using core::FileSystem;
using core::FileTable;
using core::OpenStep;
using core::SysError;

// What the scripted system answers, call by call; once a script runs out, opens fail
// and reads and writes move everything asked for. A script marked to last keeps giving
// its last answer, so that a file held "all the time" stays held however many times a
// wait looks again (the number of looks depends on how the machine schedules them).
// Reads give 'r' bytes, or, when the script has content, the file's bytes from the
// current position, which writes change.
struct Script {
  std::optional<std::vector<unsigned char>> content;
  std::size_t position = 0;
  std::deque<core::SysOpened> opens;
  bool opens_last = false;
  std::deque<core::SysMoved> moves;
  std::vector<OpenStep> steps_tried;
  std::vector<core::NativeFile> closed;
  core::NativeFile next_file = 100;
  std::deque<SysError> locks;  // once they run out, every lock is granted
  bool locks_last = false;
  std::vector<FileLock> locks_asked;
  int rewinds = 0;
};
Script script;

core::SysOpened fake_open(const std::string&, OpenStep step) {
  script.steps_tried.push_back(step);
  if (script.opens.empty()) return {SysError::Failed, 0};
  core::SysOpened r = script.opens.front();
  if (!(script.opens_last && script.opens.size() == 1)) script.opens.pop_front();
  if (r.error == SysError::None) {
    r.file = script.next_file++;
    script.position = 0;
  }
  return r;
}

core::SysMoved fake_move(std::size_t n) {
  if (script.moves.empty()) return {SysError::None, n};
  const core::SysMoved r = script.moves.front();
  script.moves.pop_front();
  return {r.error, r.bytes < n ? r.bytes : n};
}

core::SysMoved fake_read(core::NativeFile, void* dest, std::size_t n) {
  core::SysMoved r = fake_move(n);
  if (!script.content) {
    std::memset(dest, 'r', r.bytes);
    return r;
  }
  const std::vector<unsigned char>& bytes = *script.content;
  r.bytes = std::min(r.bytes, bytes.size() - std::min(script.position, bytes.size()));
  if (r.bytes > 0) std::memcpy(dest, bytes.data() + script.position, r.bytes);
  script.position += r.bytes;
  return r;
}
core::SysMoved fake_write(core::NativeFile, const void* src, std::size_t n) {
  const core::SysMoved r = fake_move(n);
  if (script.content) {
    std::vector<unsigned char>& bytes = *script.content;
    if (bytes.size() < script.position + r.bytes) bytes.resize(script.position + r.bytes);
    if (r.bytes > 0) std::memcpy(bytes.data() + script.position, src, r.bytes);
    script.position += r.bytes;
  }
  return r;
}
void fake_close(core::NativeFile file) { script.closed.push_back(file); }

SysError fake_lock(core::NativeFile, FileLock lock) {
  script.locks_asked.push_back(lock);
  if (script.locks.empty()) return SysError::None;
  const SysError r = script.locks.front();
  if (!(script.locks_last && script.locks.size() == 1)) script.locks.pop_front();
  return r;
}
SysError fake_rewind(core::NativeFile) {
  ++script.rewinds;
  script.position = 0;
  return SysError::None;
}

const FileSystem fake_system{fake_open, fake_read, fake_write, fake_close, fake_lock, fake_rewind};

class FileTableTest : public ::testing::Test {
 protected:
  void SetUp() override { script = Script{}; }
  FileTable table{fake_system};
};

constexpr core::SysOpened OK{SysError::None, 0};
constexpr core::SysOpened FAILED{SysError::Failed, 0};
constexpr core::SysOpened INTERRUPTED{SysError::Interrupted, 0};
constexpr core::SysOpened REFUSED{SysError::Refused, 0};
constexpr core::SysOpened BUSY{SysError::Busy, 0};

TEST_F(FileTableTest, OpeningTriesTheStepsInOrderAndStopsAtASuccessOrARefusal) {
  using S = OpenStep;
  struct Case {
    const char* what;
    std::deque<core::SysOpened> answers;
    std::vector<OpenStep> tried;
    bool opened;
  };
  const Case cases[] = {
      {"read-write at once", {OK}, {S::ReadWrite}, true},
      {"missing: created", {FAILED, OK}, {S::ReadWrite, S::CreateNew}, true},
      {"read-only", {FAILED, FAILED, OK}, {S::ReadWrite, S::CreateNew, S::ReadOnly}, true},
      {"nothing works", {FAILED, FAILED, FAILED}, {S::ReadWrite, S::CreateNew, S::ReadOnly}, false},
      {"interrupted: the same step again",
       {INTERRUPTED, INTERRUPTED, OK},
       {S::ReadWrite, S::ReadWrite, S::ReadWrite},
       true},
      {"refused: no further step", {REFUSED}, {S::ReadWrite}, false},
      {"refused after a failure", {FAILED, REFUSED}, {S::ReadWrite, S::CreateNew}, false},
      {"busy: no further step", {BUSY}, {S::ReadWrite}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script = Script{};
    script.opens = c.answers;
    const FileHandle h = table.open("score.dat");
    EXPECT_EQ(h != 0, c.opened);
    EXPECT_EQ(script.steps_tried, c.tried);
    EXPECT_EQ(table.count(), c.opened ? 1 : 0);
    table.close(h);
    EXPECT_EQ(table.count(), 0);
  }
}

// A file another program holds, at the open (a sharing violation) or at the lock, is
// tried again until the wait is over; one that cannot be opened at all is not waited
// for; with no wait it is tried once. The waits here are short: what counts is the
// outcome and the retries.
TEST_F(FileTableTest, ALockedOpenWaitsForABusyFileWithinItsBound) {
  struct Case {
    const char* what;
    std::deque<core::SysOpened> opens;
    std::deque<SysError> locks;
    int wait_ms;
    bool opened;
    bool busy;
    int closes;  // files opened and closed again while waiting
    bool opens_last = false;
    bool locks_last = false;
    std::size_t tries = 0;  // when not 0: opens and locks tried, exactly
  };
  const Case cases[] = {
      {"granted at once", {OK}, {}, 50, true, false, 0},
      {"busy at the open, then free", {BUSY, BUSY, OK}, {}, 2000, true, false, 0},
      {"locked, then granted", {OK}, {SysError::Busy, SysError::Busy, SysError::None}, 2000, true, false, 0},
      {"interrupted lock: asked again at once", {OK}, {SysError::Interrupted, SysError::None}, 0, true, false, 0},
      {"no locks on this file system: used unlocked", {OK}, {SysError::Failed}, 50, true, false, 0},
      {"held at the open all the time", {BUSY}, {}, 20, false, true, 0, true},
      {"lock never granted", {OK}, {SysError::Busy}, 20, false, true, 1, false, true},
      {"no wait, held at the open: one try", {BUSY}, {}, 0, false, true, 0, true, false, 1},
      {"no wait, locked: one open, one lock", {OK}, {SysError::Busy}, 0, false, true, 1, false, true, 2},
      {"no wait, free: granted", {OK}, {}, 0, true, false, 0},
      {"cannot be opened: no waiting", {FAILED, FAILED, FAILED}, {}, 2000, false, false, 0},
      {"refused: no waiting", {REFUSED}, {}, 2000, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script = Script{};
    script.opens = c.opens;
    script.locks = c.locks;
    script.opens_last = c.opens_last;
    script.locks_last = c.locks_last;
    bool busy = !c.busy;
    const auto began = std::chrono::steady_clock::now();
    const FileHandle h = table.open_locked("score.dat", FileLock::Exclusive, c.wait_ms, &busy);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(h != 0, c.opened);
    EXPECT_EQ(busy, c.busy);
    EXPECT_EQ(table.count(), c.opened ? 1 : 0);
    EXPECT_EQ(static_cast<int>(script.closed.size()), c.closes) << "a file given up on is closed";
    if (c.busy) {
      // Not a timing test: a bound that is kept is all that matters here.
      EXPECT_GE(took, std::chrono::milliseconds(c.wait_ms)) << "gave up before the wait was over";
      const std::size_t tried = script.steps_tried.size() + script.locks_asked.size();
      if (c.tries != 0) {
        EXPECT_EQ(tried, c.tries);
      } else {
        EXPECT_GE(tried, 3u) << "never tried again";
      }
    }
    if (!c.opened && !c.busy) {
      EXPECT_LE(script.steps_tried.size(), 3u);
    }
    for (const FileLock l : script.locks_asked) EXPECT_EQ(l, FileLock::Exclusive);
    table.close(h);
  }
  EXPECT_FALSE(table.rewind(0));
  script.opens = {OK};
  const FileHandle h = table.open("score.dat");
  EXPECT_TRUE(table.rewind(h));
  EXPECT_EQ(script.rewinds, 1);
  table.close(h);
}

TEST_F(FileTableTest, ReadsAndWritesGoOnAfterPartsAndInterruptionsAndStopAtAnEndOrFailure) {
  struct Case {
    const char* what;
    std::deque<core::SysMoved> answers;
    std::size_t moved;  // of 8 bytes asked for
    bool read_failed;   // the zeros stand for an error, not for the end of the file
  };
  const Case cases[] = {
      {"all at once", {{SysError::None, 8}}, 8, false},
      {"in parts", {{SysError::None, 3}, {SysError::None, 1}, {SysError::None, 4}}, 8, false},
      {"interrupted", {{SysError::Interrupted, 0}, {SysError::None, 8}}, 8, false},
      {"end of file", {{SysError::None, 5}, {SysError::None, 0}}, 5, false},
      {"empty file", {{SysError::None, 0}}, 0, false},
      {"failing", {{SysError::None, 2}, {SysError::Failed, 0}}, 2, true},
      {"failing at once", {{SysError::Failed, 0}}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script.opens = {OK};
    const FileHandle h = table.open("score.dat");
    ASSERT_NE(h, 0);
    script.moves = c.answers;
    unsigned char buf[8];
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(table.read(h, buf, 8), c.moved);
    for (std::size_t i = 0; i < 8; ++i)
      EXPECT_EQ(buf[i], i < c.moved ? 'r' : 0) << "byte " << i << ": the rest is zero-filled";
    EXPECT_EQ(table.read_failed(h), c.read_failed);
    // The mark stays for the file's life, whatever later reads give.
    EXPECT_EQ(table.read(h, buf, 8), 8u);
    EXPECT_EQ(table.read_failed(h), c.read_failed);
    script.moves = c.answers;
    EXPECT_EQ(table.write(h, "abcdefgh", 8), c.moved);
    EXPECT_EQ(table.read_failed(h), c.read_failed) << "a write never marks a read as failed";
    table.close(h);
    EXPECT_FALSE(table.read_failed(h)) << "closed";
    // The next file in the same slot starts unmarked.
    script.opens = {OK};
    const FileHandle again = table.open("score.dat");
    EXPECT_EQ(again, h);
    EXPECT_FALSE(table.read_failed(again));
    table.close(again);
  }
  EXPECT_FALSE(table.read_failed(0));
}

TEST_F(FileTableTest, HandlesAreCountedFreedAndNeverReachTheSystemWhenUnknown) {
  std::vector<FileHandle> handles;
  for (int i = 0; i < FileTable::SLOTS; ++i) {
    script.opens.push_back(OK);
    handles.push_back(table.open("f"));
    EXPECT_NE(handles.back(), 0);
  }
  EXPECT_EQ(table.count(), FileTable::SLOTS);
  script.opens.push_back(OK);
  EXPECT_EQ(table.open("one too many"), 0);
  EXPECT_EQ(script.steps_tried.size(), static_cast<std::size_t>(FileTable::SLOTS))
      << "a full table does not open the file only to lose it";

  table.close(handles[3]);
  script.opens = {OK};
  EXPECT_EQ(table.open("again"), handles[3]) << "a freed slot is used again";

  // Unknown handles: nothing is read, written or closed.
  script.closed.clear();
  for (const FileHandle bad : {0, -1, FileTable::SLOTS + 1}) {
    unsigned char b = 0xAA;
    EXPECT_EQ(table.read(bad, &b, 1), 0u);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(table.write(bad, "x", 1), 0u);
    table.close(bad);
  }
  EXPECT_TRUE(script.closed.empty());

  table.close_all();
  EXPECT_EQ(table.count(), 0);
  EXPECT_EQ(script.closed.size(), static_cast<std::size_t>(FileTable::SLOTS));
  table.close(handles[0]);  // closed already: not closed twice
  EXPECT_EQ(script.closed.size(), static_cast<std::size_t>(FileTable::SLOTS));
}

// ---- The score file over the scripted system -------------------------------------------

using test_support::Bytes;

Bytes record_of(std::int32_t score) {
  return test_support::record_bytes(static_cast<std::uint32_t>(score),
                                    static_cast<std::uint32_t>(digit_sum(score)));
}

// How the file stands during one load or save.
enum class Held { No, AtTheOpen, AtTheLock };
// How often the file was looked at: not at all, once, or again and again through a wait.
enum class Tries { None, Once, Waited };

struct ScoreStep {
  const char* what;
  std::optional<Bytes> before;  // what the file holds at the call; nothing: no file
  Held held;
  bool reads_fail;
  std::optional<std::int32_t> save;  // the score saved; nothing: the load
  std::int32_t result;               // what the load gives, or the best the save gives
  bool stored;                       // for a save: the file holds that best
  std::optional<Bytes> after;        // nothing: still no file
  Tries tries;
};

// The game's load and save, with the platform's file table over the scripted system.
class ScoreFileOverScript : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    script = Script{};
    reset_score_file_state();
    core::file_table().use_system(fake_system);
  }
  void TearDown() override {
    core::close_all_files();
    core::file_table().use_system(core::system_files);
    reset_score_file_state();
  }

  // One run of the game: its load, then its saves.
  static void play(const std::vector<ScoreStep>& steps) {
    for (const ScoreStep& s : steps) {
      SCOPED_TRACE(s.what);
      script = Script{};
      script.content = s.before;
      if (!s.before) {
        script.opens = {FAILED, OK};  // missing: the create works
        script.content = Bytes{};
      } else if (s.held == Held::AtTheOpen) {
        script.opens = {BUSY};
      } else {
        script.opens = {OK};
      }
      script.opens_last = s.before.has_value();
      if (s.held == Held::AtTheLock) {
        script.locks = {SysError::Busy};
        script.locks_last = true;
      }
      if (s.reads_fail) script.moves = {{SysError::Failed, 0}};
      if (s.save) {
        const SavedBest saved = save_best_score(*s.save);
        EXPECT_EQ(saved.best, s.result);
        EXPECT_EQ(saved.stored, s.stored);
      } else {
        EXPECT_EQ(load_best_score(), s.result);
      }
      const Bytes& now = *script.content;
      EXPECT_EQ(s.before || !now.empty() ? std::optional<Bytes>(now) : std::nullopt, s.after);
      const auto looks = static_cast<std::size_t>(
          std::count(script.steps_tried.begin(), script.steps_tried.end(), OpenStep::ReadWrite));
      const std::size_t tries = looks + script.locks_asked.size();
      switch (s.tries) {
        case Tries::None: EXPECT_EQ(tries, 0u) << "the file was opened"; break;
        case Tries::Once:
          EXPECT_EQ(looks, 1u);
          EXPECT_LE(script.locks_asked.size(), 1u);
          break;
        case Tries::Waited: EXPECT_GE(tries, 3u) << "never tried again"; break;
      }
      for (const FileLock l : script.locks_asked)
        EXPECT_EQ(l, s.save ? FileLock::Exclusive : FileLock::Shared);
      EXPECT_EQ(core::files_open(), 0) << "left open";
    }
  }
};

const Bytes DAMAGED = {150, 0, 0, 0, 7, 0, 0, 0};

// Held by another program through the whole load: no best at the start, and the first
// save that gets the file reads the record under its lock as the load would have, so
// that a better stored best stays and is shown, and anything else is written over.
TEST_F(ScoreFileOverScript, AFileHeldAtTheLoadIsReadByTheFirstSaveThatGetsIt) {
  const struct {
    const char* what;
    Held held;
    std::optional<Bytes> at_the_save;
    std::int32_t best;
    Bytes after;
  } cases[] = {
      {"stored lower: written", Held::AtTheLock, record_of(100), 150, record_of(150)},
      {"stored higher: kept and shown", Held::AtTheOpen, record_of(500), 500, record_of(500)},
      {"stored equal: kept", Held::AtTheLock, record_of(150), 150, record_of(150)},
      {"damaged: written over", Held::AtTheOpen, DAMAGED, 150, record_of(150)},
      {"removed since: made again", Held::AtTheLock, std::nullopt, 150, record_of(150)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_score_file_state();
    play({
        {"the load", record_of(500), c.held, false, std::nullopt, 0, false, record_of(500),
         Tries::Waited},
        {"the save, free", c.at_the_save, Held::No, false, 150, c.best, true, c.after, Tries::Once},
    });
  }
}

// A save that waits in vain makes the saves after it try once; the first of them that
// gets the file saves, and after that a save waits again.
TEST_F(ScoreFileOverScript, SavesAfterOneHasWaitedInVainTryOnceUntilOneGetsTheFile) {
  {
    SCOPED_TRACE("held at the load and at the first save");
    play({
        {"the load", record_of(100), Held::AtTheLock, false, std::nullopt, 0, false,
         record_of(100), Tries::Waited},
        {"held still: waited for, lost", record_of(100), Held::AtTheLock, false, 150, 150, false,
         record_of(100), Tries::Waited},
        {"held still: one try, lost", record_of(100), Held::AtTheOpen, false, 160, 160, false,
         record_of(100), Tries::Once},
        {"free: one try, saved", record_of(100), Held::No, false, 170, 170, true, record_of(170),
         Tries::Once},
        {"held again: waited for", record_of(170), Held::AtTheLock, false, 180, 180, false,
         record_of(170), Tries::Waited},
    });
  }
  reset_score_file_state();
  {
    SCOPED_TRACE("held after a load that read the file");
    play({
        {"the load", record_of(100), Held::No, false, std::nullopt, 100, false, record_of(100),
         Tries::Once},
        {"held: waited for, lost", record_of(100), Held::AtTheLock, false, 150, 150, false,
         record_of(100), Tries::Waited},
        {"held still: one try, lost", record_of(100), Held::AtTheLock, false, 160, 160, false,
         record_of(100), Tries::Once},
        {"another game stored 300, free: one try, its 300 stays", record_of(300), Held::No, false,
         170, 300, true, record_of(300), Tries::Once},
    });
  }
}

// A read that fails says nothing about what the file holds: such a run never writes it,
// and does not even open it again.
TEST_F(ScoreFileOverScript, AFileWhoseReadFailedAtTheLoadIsNeverWritten) {
  play({
      {"the load: the read fails", record_of(500), Held::No, true, std::nullopt, 0, false,
       record_of(500), Tries::Once},
      {"a save", record_of(500), Held::No, false, 600, 600, false, record_of(500), Tries::None},
  });
}

}  // namespace
