// Tests of the high-score file: the check word, the byte layout, and the load and save
// on real files in a fresh temporary folder, including damaged, read-only, vanished
// and non-regular "score.dat" files.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "headless.h"
#include "high_score.h"
#include "test_support.h"

namespace {

using test_support::Bytes;
using test_support::concat;
using test_support::file_bytes;
using test_support::put_file;
using test_support::record_bytes;

int open_descriptor_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// Each test runs in a fresh temporary folder as working directory.
class HighScoreFile : public ::testing::Test {
 protected:
  void SetUp() override { headless::reset(); }
  test_support::TempWorkingDir dir_;
};

TEST(DigitSum, SumsDecimalDigitsAndGivesTheRemainderOfNegatives) {
  static_assert(CHECK_BASE == 10);
  struct Case {
    std::int32_t value;
    std::int32_t expected;
    // clang-format off
  } const cases[] = {
      {0, 0},        {7, 7},    {9, 9},    {10, 1},     {19, 10},       {45, 9},
      {100, 1},      {123456, 21},         {16909060, 31},              {999999999, 81},
      {INT32_MAX, 46},  // 2+1+4+7+4+8+3+6+4+7
      // Negative values: the loop runs once and keeps the signed remainder.
      {-1, -1},      {-9, -9},  {-10, 0},  {-123, -3},  {-7, -7},       {INT32_MIN, -8},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(digit_sum(c.value), c.expected) << "value " << c.value;
}

TEST(HighScoreRecordBytes, AreLittleEndianScoreThenCheckWord) {
  struct Case {
    HighScoreRecord record;
    Bytes bytes;
    // clang-format off
  } const cases[] = {
      {{0x01020304, 31}, {0x04, 0x03, 0x02, 0x01, 0x1f, 0x00, 0x00, 0x00}},
      {{-2, -2}, {0xfe, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xff}},
      {{INT32_MIN, -8}, {0x00, 0x00, 0x00, 0x80, 0xf8, 0xff, 0xff, 0xff}},
      {{INT32_MAX, 46}, {0xff, 0xff, 0xff, 0x7f, 0x2e, 0x00, 0x00, 0x00}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.score);
    std::uint8_t out[HIGH_SCORE_RECORD_BYTES];
    encode_record(c.record, out);
    EXPECT_EQ(Bytes(out, out + 8), c.bytes);
    const HighScoreRecord back = decode_record(c.bytes.data());
    EXPECT_EQ(back.score, c.record.score);
    EXPECT_EQ(back.check_word, c.record.check_word);
  }
}

TEST_F(HighScoreFile, LoadReadsTheRecordAndNeverChangesTheFile) {
  const Bytes tail = {0xde, 0xad, 0xbe, 0xef};
  struct Case {
    const char* name;
    std::optional<Bytes> content;  // nothing: no file
    std::int32_t expected;
    // clang-format off
  } const cases[] = {
      {"empty file: score 0, check 0", Bytes{}, 0},
      {"8 zero bytes", Bytes(8, 0), 0},
      {"valid record", record_bytes(0x01020304, 31), 0x01020304},
      {"valid record, small score", record_bytes(45, 9), 45},
      {"valid record with bytes after the eighth", concat(record_bytes(45, 9), tail), 45},
      {"a score byte altered", {{0x2e, 0, 0, 0, 9, 0, 0, 0}}, 0},
      {"a high score byte altered", {{45, 0, 0x01, 0, 9, 0, 0, 0}}, 0},
      {"a check-word byte altered", {{45, 0, 0, 0, 9, 0, 0, 0x01}}, 0},
      {"altered to a score with the same digit sum", {{54, 0, 0, 0, 9, 0, 0, 0}}, 54},
      {"check word of the wrong endianness", record_bytes(45, 0x09000000), 0},
      {"5 bytes: check word from byte 4 over three zeros", Bytes{12, 0, 0, 0, 3}, 12},
      {"5 bytes with a wrong fifth byte", Bytes{12, 0, 0, 0, 4}, 0},
      {"3 bytes: score 0x0c0c0c needs check 36", Bytes{12, 12, 12}, 0},
      {"1 byte, score 0 padded", Bytes{0}, 0},
      {"valid negative score", record_bytes(static_cast<std::uint32_t>(-123), static_cast<std::uint32_t>(-3)), -123},
      {"negative score with its digit sum as check", record_bytes(static_cast<std::uint32_t>(-123), static_cast<std::uint32_t>(-6)), 0},
      {"negative score -7 with check -7", record_bytes(static_cast<std::uint32_t>(-7), static_cast<std::uint32_t>(-7)), -7},
      {"lowest score", record_bytes(0x80000000u, static_cast<std::uint32_t>(-8)), INT32_MIN},
      {"highest score", record_bytes(0x7fffffffu, 46), INT32_MAX},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(SCORE_FILE_NAME);
    if (c.content) put_file(SCORE_FILE_NAME, *c.content);
    EXPECT_EQ(load_best_score(), c.expected);
    EXPECT_EQ(file_bytes(SCORE_FILE_NAME), c.content);
  }
}

TEST_F(HighScoreFile, LoadCreatesAMissingFileEmpty) {
  EXPECT_EQ(load_best_score(), 0);
  EXPECT_EQ(file_bytes(SCORE_FILE_NAME), Bytes{});
  EXPECT_EQ(std::filesystem::directory_iterator(".")->path().filename(), SCORE_FILE_NAME);
}

TEST_F(HighScoreFile, SaveOverwritesTheFirstEightBytesInPlace) {
  const Bytes twelve = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  struct Case {
    const char* name;
    std::optional<Bytes> before;
    std::int32_t score;
    Bytes after;
    // clang-format off
  } const cases[] = {
      {"no file: created with the record", std::nullopt, 45, record_bytes(45, 9)},
      {"empty file", Bytes{}, 0x01020304, record_bytes(0x01020304, 31)},
      {"5-byte file is overwritten and extended", Bytes{9, 9, 9, 9, 9}, 45, record_bytes(45, 9)},
      {"12-byte file keeps bytes 8 to 11", twelve,  45, concat(record_bytes(45, 9), {9, 10, 11, 12})},
      {"an older record is replaced", record_bytes(30, 3), 123456, record_bytes(123456, 21)},
      {"negative score gets its remainder as check",
       record_bytes(static_cast<std::uint32_t>(-500), 0), -123,
       record_bytes(static_cast<std::uint32_t>(-123), static_cast<std::uint32_t>(-3))},
      {"highest score", Bytes{}, INT32_MAX, record_bytes(0x7fffffffu, 46)},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(SCORE_FILE_NAME);
    if (c.before) put_file(SCORE_FILE_NAME, *c.before);
    EXPECT_TRUE(save_best_score(c.score).stored);
    EXPECT_EQ(file_bytes(SCORE_FILE_NAME), c.after);
  }
}

// Another game in the same folder may have saved since this one loaded its best: the
// save reads the record again and never puts a lower score over a valid one.
TEST_F(HighScoreFile, SaveKeepsAValidStoredRecordThatIsAtLeastAsHigh) {
  const Bytes tail = {0xde, 0xad};
  struct Case {
    const char* name;
    Bytes before;
    std::int32_t score;
    std::int32_t best;  // what the save gives as the best
    Bytes after;
    // clang-format off
  } const cases[] = {
      {"a higher valid record stays", concat(record_bytes(500, 5), tail), 45, 500, concat(record_bytes(500, 5), tail)},
      {"an equal valid record stays", record_bytes(45, 9), 45, 45, record_bytes(45, 9)},
      {"a lower valid record is replaced", concat(record_bytes(44, 8), tail), 45, 45, concat(record_bytes(45, 9), tail)},
      {"a higher record that fails its check is replaced", record_bytes(500, 6), 45, 45, record_bytes(45, 9)},
      {"a 5-byte file reads as its record padded: 12 with check 3 stays", Bytes{12, 0, 0, 0, 3}, 10, 12, Bytes{12, 0, 0, 0, 3}},
      {"an empty file is a valid 0", Bytes{}, 1, 1, record_bytes(1, 1)},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(SCORE_FILE_NAME, c.before);
    const SavedBest saved = save_best_score(c.score);
    EXPECT_EQ(saved.best, c.best);
    EXPECT_TRUE(saved.stored);
    EXPECT_EQ(file_bytes(SCORE_FILE_NAME), c.after);
  }
}

TEST_F(HighScoreFile, SavedScoresLoadBack) {
  for (std::int32_t score : {1, 9, 45, 100, 16909060, INT32_MAX, -1, -123, INT32_MIN}) {
    SCOPED_TRACE(score);
    // Each save over the lowest valid record, which every score but itself beats.
    put_file(SCORE_FILE_NAME, record_bytes(0x80000000u, static_cast<std::uint32_t>(-8)));
    EXPECT_TRUE(save_best_score(score).stored);
    EXPECT_EQ(load_best_score(), score);
  }
}

TEST_F(HighScoreFile, LoadAndSaveCloseTheFile) {
  put_file(SCORE_FILE_NAME, record_bytes(45, 9));
  const int before = open_descriptor_count();
  EXPECT_EQ(load_best_score(), 45);
  EXPECT_EQ(open_descriptor_count(), before);
  EXPECT_TRUE(save_best_score(46).stored);
  EXPECT_EQ(open_descriptor_count(), before);
  EXPECT_EQ(save_best_score(40).best, 46);  // the better stored record is kept
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST_F(HighScoreFile, SaveRecreatesAFileDeletedDuringTheRun) {
  put_file(SCORE_FILE_NAME, concat(record_bytes(30, 3), {7, 7}));
  EXPECT_EQ(load_best_score(), 30);
  std::filesystem::remove(SCORE_FILE_NAME);
  EXPECT_TRUE(save_best_score(45).stored);
  EXPECT_EQ(file_bytes(SCORE_FILE_NAME), record_bytes(45, 9));
}

TEST_F(HighScoreFile, ReadOnlyFileIsReadAndWritesAreLost) {
  const Bytes stored = concat(record_bytes(45, 9), {1, 2});
  put_file(SCORE_FILE_NAME, stored);
  std::filesystem::permissions(SCORE_FILE_NAME, std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::group_read |
                                                    std::filesystem::perms::others_read);
  // Read and search only, so that the unprivileged check can reach the file but
  // cannot replace it.
  std::filesystem::permissions(
      dir_.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                       std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                       std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  EXPECT_TRUE(test_support::as_unprivileged_user([] {
    EXPECT_EQ(load_best_score(), 45);
    const SavedBest saved = save_best_score(46);
    EXPECT_FALSE(saved.stored);
    EXPECT_EQ(saved.best, 46);
  }));
  EXPECT_EQ(file_bytes(SCORE_FILE_NAME), stored);
}

// That opening such a file never blocks is the file access's own test; here each is
// loaded and saved over in a child process all the same, so that a blocked open would
// show as such instead of hanging the tests.
TEST_F(HighScoreFile, SomethingOtherThanARegularFileIsNeverReadOrWritten) {
  namespace fs = std::filesystem;
  int fifo_reader = -1;
  struct Case {
    const char* name;
    std::function<void()> make;
    std::function<void()> check_unchanged;
    // clang-format off
  } const cases[] = {
      {"directory", [] { fs::create_directory(SCORE_FILE_NAME); },
       [] {
         EXPECT_TRUE(fs::is_directory(SCORE_FILE_NAME));
         EXPECT_TRUE(fs::is_empty(SCORE_FILE_NAME));
       }},
      // With a reader holding it open, anything the save wrote would wait in the pipe.
      {"FIFO",
       [&] {
         ASSERT_EQ(mkfifo(SCORE_FILE_NAME, 0666), 0);
         fifo_reader = open(SCORE_FILE_NAME, O_RDONLY | O_NONBLOCK);
         ASSERT_GE(fifo_reader, 0);
       },
       [&] {
         char byte;
         EXPECT_LE(read(fifo_reader, &byte, 1), 0) << "the save wrote into the FIFO";
         close(fifo_reader);
         EXPECT_TRUE(fs::is_fifo(SCORE_FILE_NAME));
       }},
      // Devices: /dev/null would take the write, and /dev/zero would read as a valid
      // record of zeros; both must count as unopened.
      {"/dev/null", [] { fs::create_symlink("/dev/null", SCORE_FILE_NAME); }, [] {}},
      {"/dev/zero", [] { fs::create_symlink("/dev/zero", SCORE_FILE_NAME); }, [] {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_TRUE(test_support::in_child([] {
      EXPECT_EQ(load_best_score(), 0);
      EXPECT_FALSE(save_best_score(45).stored);
    }));
    c.check_unchanged();
    fs::remove(SCORE_FILE_NAME);
  }
}

// A symbolic link in the place of "score.dat" is followed only when it belongs to the
// player or to root, in any folder: in a folder that others may write (this one is,
// and has no sticky bit), a link planted by someone else must not point the game's
// writes at a file of the player's. The links are made by root and handed to their
// owners; the game runs as the unprivileged player.
TEST_F(HighScoreFile, ASymbolicLinkIsFollowedOnlyWhenThePlayerOrRootOwnsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "making links for other users needs root";
  namespace fs = std::filesystem;
  constexpr uid_t PLAYER = test_support::NOBODY;
  constexpr uid_t SOMEONE_ELSE = 1;  // daemon
  const std::string sub = dir_.path() + "/sub";
  fs::create_directory(sub);
  ::chmod(sub.c_str(), 0777);
  struct Link {
    std::string name;    // in the working folder
    std::string target;  // as the link holds it
    uid_t owner;
  };
  struct Case {
    const char* name;
    std::vector<Link> links;  // the first is score.dat
    std::string file;         // the player's file at the end of the chain
    bool followed;
    // clang-format off
  } const cases[] = {
      {"planted by someone else", {{"score.dat", "mine.dat", SOMEONE_ELSE}}, "mine.dat", false},
      {"the player's own", {{"score.dat", "mine.dat", PLAYER}}, "mine.dat", true},
      {"root's", {{"score.dat", "mine.dat", 0}}, "mine.dat", true},
      {"the player's, to a file in another folder by its full name",
       {{"score.dat", sub + "/mine.dat", PLAYER}}, sub + "/mine.dat", true},
      {"the player's, through sub/ to a link there of the player's",
       {{"score.dat", "sub/hop", PLAYER}, {"sub/hop", "mine.dat", PLAYER}}, sub + "/mine.dat", true},
      {"the player's, to a link planted by someone else",
       {{"score.dat", "hop", PLAYER}, {"hop", "mine.dat", SOMEONE_ELSE}}, "mine.dat", false},
      {"a loop of the player's own", {{"score.dat", "hop", PLAYER}, {"hop", "score.dat", PLAYER}}, "", false},
  };
  // clang-format on
  const Bytes stored = concat(record_bytes(45, 9), {1, 2});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Link& l : c.links) {
      fs::remove(l.name);
      ASSERT_EQ(::symlink(l.target.c_str(), l.name.c_str()), 0);
      ASSERT_EQ(::lchown(l.name.c_str(), l.owner, l.owner), 0);
    }
    if (!c.file.empty()) {
      put_file(c.file, stored);
      ASSERT_EQ(::chown(c.file.c_str(), PLAYER, PLAYER), 0);
    }
    const bool followed = c.followed;
    EXPECT_TRUE(test_support::as_unprivileged_user([followed] {
      EXPECT_EQ(load_best_score(), followed ? 45 : 0);
      const SavedBest saved = save_best_score(46);
      EXPECT_EQ(saved.stored, followed);
      EXPECT_EQ(saved.best, 46);
    }));
    if (!c.file.empty()) {
      EXPECT_EQ(file_bytes(c.file), followed ? concat(record_bytes(46, 10), {1, 2}) : stored);
    }
    EXPECT_TRUE(fs::is_symlink(SCORE_FILE_NAME)) << "the link itself was replaced";
    for (const Link& l : c.links) fs::remove(l.name);
    if (!c.file.empty()) fs::remove(c.file);
  }
  // A dangling link of someone else's: the save never creates what it names.
  ASSERT_EQ(::symlink("made.dat", SCORE_FILE_NAME), 0);
  ASSERT_EQ(::lchown(SCORE_FILE_NAME, SOMEONE_ELSE, SOMEONE_ELSE), 0);
  EXPECT_TRUE(test_support::as_unprivileged_user([] {
    EXPECT_EQ(load_best_score(), 0);
    EXPECT_FALSE(save_best_score(46).stored);
  }));
  EXPECT_FALSE(fs::exists("made.dat"));
}

// A save writes the whole record at once, so a process killed at any moment of a save
// leaves the file with the record from before or the new one, never the new score
// beside the old check word (which would read as no best score). Children save ever
// higher scores as fast as they can (each save then writes: a lower one would leave a
// better record alone) and are killed after a random short time, many times over;
// after each kill the file must hold a whole valid record. The digit sums of two
// consecutive scores always differ, so a new score beside the old check word never
// passes. A kill that lands between two saves shows nothing and passes; a save made
// of two writes is caught within a few dozen kills.
TEST_F(HighScoreFile, ASaveKilledAtAnyMomentLeavesTheOldRecordOrTheNew) {
  constexpr int KILLS = 200;
  constexpr std::int32_t FIRST = 12345;
  const Bytes tail = {7, 7, 7};
  put_file(SCORE_FILE_NAME, concat(record_bytes(FIRST, 15), tail));

  std::mt19937 random(20261222);  // fixed, so that a failing run can be repeated
  std::uniform_int_distribution<int> wait_us(0, 200);
  std::int32_t last = FIRST;
  for (int k = 0; k < KILLS; ++k) {
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    const int wait = wait_us(random);
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const std::int32_t from = last + 1;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // One whole save, word to the test that saving is under way, then saves on
      // until the kill (or the end of the test process, should it die first).
      close(started[0]);
#if defined(__linux__)
      prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
      if (getppid() != parent) _exit(0);
      for (std::int32_t score = from;; ++score) {
        save_best_score(score);
        if (score == from) {
          (void)!write(started[1], "s", 1);
          close(started[1]);
        }
      }
    }
    close(started[1]);
    // A guard against a child that never gets going, not a measure of speed.
    pollfd p{started[0], POLLIN, 0};
    const bool saving = poll(&p, 1, 20000) == 1;
    close(started[0]);
    if (saving) std::this_thread::sleep_for(std::chrono::microseconds(wait));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(saving) << "the saving child did not start";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended before the kill";

    const auto now = file_bytes(SCORE_FILE_NAME);
    ASSERT_TRUE(now && now->size() == 11) << test_support::describe(now);
    const HighScoreRecord r = decode_record(now->data());
    ASSERT_TRUE(r.check_word == digit_sum(r.score) && r.score >= from &&
                Bytes(now->begin() + 8, now->end()) == tail)
        << "after kill " << k + 1 << ", " << wait << " us into the saves, the file has "
        << test_support::describe(now);
    ASSERT_EQ(load_best_score(), r.score);
    last = r.score;
  }
}

}  // namespace
