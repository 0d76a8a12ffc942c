// Helpers shared by the test files: temporary folders and running a check without
// root's right to write anything.
#pragma once

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace test_support {

#if !defined(_WIN32)
// A fresh folder under /tmp, removed with everything in it when the object goes.
// It is open to every user so that as_unprivileged_user can work in it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/pelocades-test-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
    chmod(path_.c_str(), 0777);
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("chmod -R u+w '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'").c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
#else
// A fresh folder in the user's temporary folder, removed with everything in it (read-only
// files too) when the object goes.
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

#if !defined(_WIN32)
// Runs `check` as a user without root's powers, so that read-only files and
// folders mean what they say. As root it forks and drops to "nobody" in the child;
// gives true when the check passed. Call it while no other thread runs.
inline bool as_unprivileged_user(const std::function<void()>& check) {
  if (geteuid() != 0) {
    check();
    return !::testing::Test::HasFailure();
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    check();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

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
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

// The file's bytes, or nothing when there is no regular file of that name.
inline std::optional<Bytes> file_bytes(const std::string& name) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) return std::nullopt;
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test_support
