// The binary files on Windows, against real files: what counts as unopened, names as
// UTF-16, bytes written as given, a file another program holds (also under the score
// file's load and save), and read-only files.
// The read-only cases mean something only without administrator's (or, under Wine,
// root's) right to write anything: they skip when a read-only file is writable here,
// and fail instead when PELOCADES_EXPECT_UNPRIVILEGED is 1 (the unprivileged run).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "headless.h"
#include "high_score.h"
#include "platform.h"
#include "test_support.h"

namespace {

using test_support::Bytes;
namespace fs = std::filesystem;

std::wstring wide(const std::string& utf8) { return fs::u8path(utf8).wstring(); }

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

bool make_read_only(const std::string& name) {
  return SetFileAttributesW(wide(name).c_str(), FILE_ATTRIBUTE_READONLY) != 0;
}

// Whether read-only files can be written here anyway; skips (or fails, in the run that
// is meant to be unprivileged) when they can.
bool read_only_is_writable(const test_support::TempDir& dir) {
  const std::string probe = dir.file("probe.dat");
  test_support::put_file(probe, {1});
  make_read_only(probe);
  const HANDLE h = CreateFileW(wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

#define SKIP_WHEN_PRIVILEGED(dir)                                                              \
  do {                                                                                         \
    if (read_only_is_writable(dir)) {                                                          \
      const char* expect = std::getenv("PELOCADES_EXPECT_UNPRIVILEGED");                       \
      ASSERT_FALSE(expect&& std::string(expect) == "1")                                        \
          << "this run was meant to be unprivileged, but read-only files are writable";        \
      GTEST_SKIP() << "read-only files are writable here (administrator, or root under Wine)"; \
    }                                                                                          \
  } while (false)

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  void TearDown() override { headless::reset(); }
  std::string path(const std::string& name) const { return dir_.file(name); }
  test_support::TempDir dir_;
};

TEST_F(WindowsFiles, WhatIsNotADiskFileOrNoValidNameCountsAsUnopened) {
  // A named pipe with a server waiting: opening its client end would succeed.
  const std::wstring pipe_name =
      L"\\\\.\\pipe\\pelocades-test-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 64, 64, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  fs::create_directory(fs::u8path(path("a folder")));

  struct Case {
    const char* what;
    std::string name;
  };
  // clang-format off
  const Case cases[] = {
      {"a folder", path("a folder")},
      {"the null device", "NUL"},
      {"a named pipe", utf8(fs::path(pipe_name))},
      {"a name that is not UTF-8", path("bad-\xff-name.dat")},
      {"a name with a NUL inside", path("cut") + std::string(1, '\0') + ".dat"},
      {"an empty name", ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    const FileHandle h = open_binary_file(c.name);
    EXPECT_EQ(h, 0) << c.what;
    close_file(h);
  }
  CloseHandle(server);
  // Nothing was created on the way: only the folder is there.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::u8path(dir_.path()))) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(WindowsFiles, NamesAreUnicode) {
  const std::string name =
      path("p\xc3\xa4iv\xc3\xa4-\xe2\x82\xac-\xf0\x9f\x8e\xb9.dat");  // äivä, €, a 4-byte character
  const FileHandle h = open_binary_file(name);
  ASSERT_NE(h, 0);
  EXPECT_EQ(write_file(h, "ok", 2), 2u);
  close_file(h);
  const fs::path expected =
      fs::path(wide(dir_.path())) / std::wstring(L"p\u00e4iv\u00e4-\u20ac-\U0001F3B9.dat");
  EXPECT_TRUE(fs::is_regular_file(expected)) << "not stored under its UTF-16 name";
  std::ifstream in(expected, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), (Bytes{'o', 'k'}));
}

TEST_F(WindowsFiles, BytesAreWrittenAndReadAsGiven) {
  // Line feeds, carriage returns, Ctrl+Z and NUL: what text mode would change or stop at.
  const Bytes record{0x0A, 0x0D, 0x1A, 0x00, 0x0D, 0x0A, 0xFF, 0x0A};
  const std::string p = path("score.dat");
  FileHandle h = open_binary_file(p);
  ASSERT_NE(h, 0);
  EXPECT_EQ(write_file(h, record.data(), record.size()), record.size());
  close_file(h);
  EXPECT_EQ(test_support::file_bytes(p), record);

  h = open_binary_file(p);
  Bytes back(10, 0xAA);
  EXPECT_EQ(read_file(h, back.data(), back.size()), record.size());
  close_file(h);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 8), record);
  EXPECT_EQ(Bytes(back.begin() + 8, back.end()), (Bytes{0, 0})) << "the rest reads as zeros";
}

TEST_F(WindowsFiles, AFileAnotherProgramHoldsIsLeftAsItWas) {
  const std::string p = path("score.dat");
  const Bytes stored = test_support::record_bytes(45, 9);
  test_support::put_file(p, stored);
  // Held open with no sharing: every open fails, the creating one included.
  const HANDLE holder = CreateFileW(wide(p).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const FileHandle h = open_binary_file(p);
  EXPECT_EQ(h, 0);
  close_file(h);
  CloseHandle(holder);
  EXPECT_EQ(test_support::file_bytes(p), stored);
}

// Held open without sharing, as a virus scanner or a backup tool may: a handle of the
// test's own with share mode 0, which every other open meets as a sharing violation.
class HeldOpen {
 public:
  explicit HeldOpen(const std::string& name)
      : h_(CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldOpen() { let_go(); }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool held() const { return h_ != INVALID_HANDLE_VALUE; }
  void let_go() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

Bytes record_of(std::int32_t score) {
  return test_support::record_bytes(static_cast<std::uint32_t>(score),
                                    static_cast<std::uint32_t>(digit_sum(score)));
}

// The load gives no best while the file is held; the first save that gets it reads the
// record there and keeps the higher. A save that meets the file held loses its score,
// and once the file is free the next better one is saved.
TEST(WindowsScoreFile, AFileHeldAtTheLoadIsReadByTheFirstSaveThatGetsIt) {
  test_support::TempWorkingDir dir;
  headless::reset();
  struct Case {
    const char* what;
    std::int32_t stored;
    std::int32_t saved;
    std::int32_t best;
  } const cases[] = {
      {"stored above the hold: it stays", 500, 150, 500},
      {"stored below the hold: written over", 100, 150, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_score_file_state();
    test_support::put_file(SCORE_FILE_NAME, record_of(c.stored));
    HeldOpen holder(SCORE_FILE_NAME);
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(load_best_score(), 0);
    holder.let_go();
    const SavedBest saved = save_best_score(c.saved);
    EXPECT_EQ(saved.best, c.best);
    EXPECT_TRUE(saved.stored);
    EXPECT_EQ(test_support::file_bytes(SCORE_FILE_NAME), record_of(c.best));
  }
  SCOPED_TRACE("held at two saves, then free");
  std::optional<HeldOpen> holder(std::in_place, SCORE_FILE_NAME);
  ASSERT_TRUE(holder->held());
  for (const std::int32_t score : {160, 170}) {
    const SavedBest saved = save_best_score(score);
    EXPECT_EQ(saved.best, score);
    EXPECT_FALSE(saved.stored);
  }
  holder.reset();
  const SavedBest saved = save_best_score(180);
  EXPECT_EQ(saved.best, 180);
  EXPECT_TRUE(saved.stored);
  EXPECT_EQ(test_support::file_bytes(SCORE_FILE_NAME), record_of(180));
  reset_score_file_state();
}

TEST_F(WindowsFiles, ReadOnlyFilesAreReadAndWritesAreLost) {
  SKIP_WHEN_PRIVILEGED(dir_);
  const std::string p = path("ro.dat");
  test_support::put_file(p, {'k', 'e', 'e', 'p'});
  ASSERT_TRUE(make_read_only(p));
  const FileHandle h = open_binary_file(p);
  ASSERT_NE(h, 0);
  EXPECT_EQ(write_file(h, "XXXX", 4), 0u);
  unsigned char buf[4];
  EXPECT_EQ(read_file(h, buf, 4), 4u);
  close_file(h);
  EXPECT_EQ(std::memcmp(buf, "keep", 4), 0);
  EXPECT_EQ(test_support::file_bytes(p), (Bytes{'k', 'e', 'e', 'p'}));
}

}  // namespace
