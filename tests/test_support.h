// Helpers shared by the test files: temporary folders, checks run in a child process
// (bounded in time, and without root's right to write anything when asked), the
// screen lock's state, and score-file bytes.
#pragma once

#if !defined(_WIN32)
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "screen_lock_probe.h"

namespace test_support {

// ---- Temporary folders ------------------------------------------------------------

#if !defined(_WIN32)
// A fresh folder under /tmp, removed with everything in it when the object goes, even
// when a test left folders in it without write or search rights. It is open to every
// user so that as_unprivileged_user can work in it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/pelocades-test-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
    ::chmod(path_.c_str(), 0777);
  }
  ~TempDir() {
    if (path_.empty()) return;
    open_up(path_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  // Gives the owner every right to the folder and, below it, to every folder it can
  // reach (symbolic links are not followed), so that their entries can be removed.
  static void open_up(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) open_up(it->path());
    }
  }

  std::string path_;
};
#else
// A fresh folder in the user's temporary folder, removed with everything in it
// (read-only files too) when the object goes.
class TempDir {
 public:
  TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path p = base / ("pelocades-test-" + std::to_string(random()));
      if (fs::create_directory(p, ec)) path_ = p.generic_string();
    }
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    if (path_.empty()) return;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(path_, ec))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
#endif

// A fresh TempDir as the working directory while the object lives; the working
// directory from before comes back when it goes.
class TempWorkingDir {
 public:
  TempWorkingDir() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  ~TempWorkingDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }
  TempWorkingDir(const TempWorkingDir&) = delete;
  TempWorkingDir& operator=(const TempWorkingDir&) = delete;
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::filesystem::path previous_;
};

// ---- Checks in a child process --------------------------------------------------------
// POSIX only: Windows has no fork, and the Windows tests give up privileges by how
// Wine is run instead.
#if !defined(_WIN32)

// The user and group "nobody" on Debian.
inline constexpr uid_t NOBODY = 65534;

// As root, gives up root for the rest of the process: no supplementary groups, then
// group and user "nobody". True when the process runs without root's powers afterwards
// (also when it never had them); false when the system would not let root go.
inline bool drop_root() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0;
}

enum class RunAs { TheTestsUser, Unprivileged };

namespace detail {

// Exit statuses of the child of in_child.
inline constexpr int CHILD_PASSED = 0;
inline constexpr int CHILD_FAILED = 1;
inline constexpr int CHILD_STILL_ROOT = 3;

// A guard against a check that blocks (an open that waits forever), not a measure of
// speed: far beyond what any check run this way takes.
inline constexpr int CHILD_GUARD_MS = 20000;

// True when an assertion failed in the current test from its part `from` on.
inline bool failed_since(int from) {
  const ::testing::TestResult* r =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = from; i < r->total_part_count(); ++i)
    if (r->GetTestPartResult(i).failed()) return true;
  return false;
}

}  // namespace detail

// Runs `check`, with any GoogleTest assertions in it, in a child process, and gives
// success when the child ended after every assertion in it held. The child's failures
// are printed as usual; the result says when it crashed or was still running after a
// guard time (then it is killed), so that a check that blocks cannot hang the tests.
// With RunAs::Unprivileged a root child first drops to "nobody", so that read-only
// files and folders mean what they say; where root cannot be given up the test is
// marked skipped and the result is success. Call it while no other thread runs: only
// the calling thread goes on in the child.
inline ::testing::AssertionResult in_child(const std::function<void()>& check,
                                           RunAs who = RunAs::TheTestsUser) {
  int ended[2];
  if (::pipe2(ended, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "no pipe";
  std::fflush(nullptr);  // nothing buffered before the fork is printed twice
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ended[0]);
    ::close(ended[1]);
    return ::testing::AssertionFailure() << "cannot fork";
  }
  if (pid == 0) {
    // The write end stays open until the child ends, which the parent sees as the
    // end of the pipe.
    ::close(ended[0]);
    if (who == RunAs::Unprivileged && !drop_root()) ::_exit(detail::CHILD_STILL_ROOT);
    const int from =
        ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    check();
    const bool failed = detail::failed_since(from);
    std::fflush(nullptr);
    ::_exit(failed ? detail::CHILD_FAILED : detail::CHILD_PASSED);
  }
  ::close(ended[1]);
  pollfd p{ended[0], POLLIN, 0};
  int ready;
  do ready = ::poll(&p, 1, detail::CHILD_GUARD_MS);
  while (ready < 0 && errno == EINTR);
  ::close(ended[0]);
  if (ready == 0) ::kill(pid, SIGKILL);
  int status = 0;
  pid_t waited;
  do waited = ::waitpid(pid, &status, 0);
  while (waited < 0 && errno == EINTR);
  if (ready == 0)
    return ::testing::AssertionFailure()
           << "the check was still running after the guard time: blocked";
  if (waited != pid) return ::testing::AssertionFailure() << "lost the child";
  if (WIFSIGNALED(status))
    return ::testing::AssertionFailure() << "the check crashed with signal " << WTERMSIG(status);
  switch (WEXITSTATUS(status)) {
    case detail::CHILD_PASSED: return ::testing::AssertionSuccess();
    case detail::CHILD_FAILED:
      return ::testing::AssertionFailure() << "a check failed in the child (see above)";
    case detail::CHILD_STILL_ROOT:
      [] { GTEST_SKIP() << "root cannot become an unprivileged user here"; }();
      return ::testing::AssertionSuccess();
    default:
      return ::testing::AssertionFailure() << "the child ended with status " << WEXITSTATUS(status);
  }
}

// in_child as an unprivileged user when the tests run as root.
inline ::testing::AssertionResult as_unprivileged_user(const std::function<void()>& check) {
  return in_child(check, RunAs::Unprivileged);
}
#endif  // !_WIN32

// ---- Score-file bytes -------------------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;

// The 8 bytes of a score record (score, check word) written out by hand,
// little-endian; unsigned so that any bit pattern can be written.
inline Bytes record_bytes(std::uint32_t score, std::uint32_t check) {
  Bytes b;
  for (std::uint32_t v : {score, check})
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}

inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline void put_file(const std::string& name, const Bytes& content) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
}

// The file's bytes, or nothing when there is no regular file of that name.
inline std::optional<Bytes> file_bytes(const std::string& name) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) return std::nullopt;
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes for a failure message: their count and values, or that there is no
// regular file.
inline std::string describe(const std::optional<Bytes>& b) {
  if (!b) return "no regular file";
  std::string s = std::to_string(b->size()) + " bytes:";
  for (std::uint8_t v : *b) s += " " + std::to_string(v);
  return s;
}

}  // namespace test_support
