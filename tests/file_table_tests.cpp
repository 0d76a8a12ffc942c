// The file table's rules over a scripted system: which opening steps are tried, how
// each class of failure is taken, zero-filled short reads, retries and the handles'
// bookkeeping. The real adapters meet real files in platform_tests and files_tests.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "files.h"

namespace {

using core::FileSystem;
using core::FileTable;
using core::OpenStep;
using core::SysError;

// What the scripted system answers, call by call; once a script runs out, opens fail
// and reads and writes move everything asked for.
struct Script {
  std::deque<core::SysOpened> opens;
  std::deque<core::SysMoved> moves;
  std::vector<OpenStep> steps_tried;
  std::vector<core::NativeFile> closed;
  core::NativeFile next_file = 100;
};
Script script;

core::SysOpened fake_open(const std::string&, OpenStep step) {
  script.steps_tried.push_back(step);
  if (script.opens.empty()) return {SysError::Failed, 0};
  core::SysOpened r = script.opens.front();
  script.opens.pop_front();
  if (r.error == SysError::None) r.file = script.next_file++;
  return r;
}

core::SysMoved fake_move(std::size_t n) {
  if (script.moves.empty()) return {SysError::None, n};
  const core::SysMoved r = script.moves.front();
  script.moves.pop_front();
  return {r.error, r.bytes < n ? r.bytes : n};
}

core::SysMoved fake_read(core::NativeFile, void* dest, std::size_t n) {
  const core::SysMoved r = fake_move(n);
  std::memset(dest, 'r', r.bytes);
  return r;
}
core::SysMoved fake_write(core::NativeFile, const void*, std::size_t n) { return fake_move(n); }
void fake_close(core::NativeFile file) { script.closed.push_back(file); }

const FileSystem fake_system{fake_open, fake_read, fake_write, fake_close};

class FileTableTest : public ::testing::Test {
 protected:
  void SetUp() override { script = Script{}; }
  FileTable table{fake_system};
};

constexpr core::SysOpened OK{SysError::None, 0};
constexpr core::SysOpened FAILED{SysError::Failed, 0};
constexpr core::SysOpened INTERRUPTED{SysError::Interrupted, 0};
constexpr core::SysOpened REFUSED{SysError::Refused, 0};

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

TEST_F(FileTableTest, ReadsAndWritesGoOnAfterPartsAndInterruptionsAndStopAtAnEndOrFailure) {
  struct Case {
    const char* what;
    std::deque<core::SysMoved> answers;
    std::size_t moved;  // of 8 bytes asked for
  };
  const Case cases[] = {
      {"all at once", {{SysError::None, 8}}, 8},
      {"in parts", {{SysError::None, 3}, {SysError::None, 1}, {SysError::None, 4}}, 8},
      {"interrupted", {{SysError::Interrupted, 0}, {SysError::None, 8}}, 8},
      {"end of file", {{SysError::None, 5}, {SysError::None, 0}}, 5},
      {"failing", {{SysError::None, 2}, {SysError::Failed, 0}}, 2},
      {"failing at once", {{SysError::Failed, 0}}, 0},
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
    script.moves = c.answers;
    EXPECT_EQ(table.write(h, "abcdefgh", 8), c.moved);
    table.close(h);
  }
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

}  // namespace
