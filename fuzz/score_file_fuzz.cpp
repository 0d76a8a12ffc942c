// Fuzz target: arbitrary bytes as "score.dat". The load gives the record's score when
// its check word matches and 0 otherwise, leaves the file as it was and closes it; a
// save then keeps a valid record at least as high, or puts the new record over the
// first 8 bytes in place and keeps the rest; either way the best loads back.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "high_score.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The folder the fuzzer was started in, and the one the code under test works in.
int start_dir = -1;
std::string work_dir;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "score_file_fuzz: %s\n", what);
  // Back to the start folder, so that the fuzzer leaves the failing input there.
  if (start_dir >= 0) (void)!::fchdir(start_dir);
  std::abort();
}

// The check word worked out here on its own rather than through the code under test:
// the digit sum in CHECK_BASE for a score of 0 or more, the truncating remainder for a
// negative one.
std::int32_t reference_check_word(std::int32_t score) {
  if (score < 0) return score % CHECK_BASE;
  std::int32_t sum = 0;
  for (std::int64_t v = score; v > 0; v /= CHECK_BASE)
    sum += static_cast<std::int32_t>(v % CHECK_BASE);
  return sum;
}

std::int32_t le32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i)
    if (at + i < b.size()) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return static_cast<std::int32_t>(v);
}

void put_le32(Bytes& b, std::size_t at, std::int32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    b[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
}

void write_whole(const Bytes& content) {
  const int fd = ::open(SCORE_FILE_NAME, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("cannot write the input file");
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t w = ::write(fd, content.data() + done, content.size() - done);
    if (w <= 0) fail("cannot write the input file");
    done += static_cast<std::size_t>(w);
  }
  ::close(fd);
}

Bytes read_whole() {
  Bytes out;
  const int fd = ::open(SCORE_FILE_NAME, O_RDONLY);
  if (fd < 0) fail("score.dat is gone");
  std::uint8_t buf[4096];
  for (ssize_t r; (r = ::read(fd, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + r);
  ::close(fd);
  return out;
}

// The lowest free descriptor: it moves up when an operation leaves a file open.
int lowest_free_descriptor() {
  const int fd = ::dup(2);
  ::close(fd);
  return fd;
}

void remove_work_dir() {
  ::unlink((work_dir + "/" + SCORE_FILE_NAME).c_str());
  ::rmdir(work_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The code under test uses the working directory: each input runs in a fresh folder
  // of its own, and the fuzzer's own paths stay relative to where it was started.
  // A memory file system (/dev/shm) makes it some twenty times faster than a disk.
  const char* tmp = std::getenv("TMPDIR");
  for (const char* parent : {tmp && *tmp ? tmp : "/dev/shm", "/tmp"}) {
    std::string pattern = std::string(parent) + "/pelocades-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data())) {
      work_dir = pattern;
      break;
    }
  }
  if (work_dir.empty()) fail("cannot make a work folder");
  start_dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (start_dir < 0) fail("cannot open the start folder");
  std::atexit(remove_work_dir);
  return 0;
}

namespace {

void check_one(const std::uint8_t* data, std::size_t size) {
  const Bytes content(data, data + size);
  write_whole(content);
  const int free_fd = lowest_free_descriptor();

  // Load: a file shorter than 8 bytes reads as padded with zeros.
  const std::int32_t score = le32(content, 0);
  const std::int32_t check_word = le32(content, 4);
  const std::int32_t expected = check_word == reference_check_word(score) ? score : 0;
  if (load_best_score() != expected)
    fail("load gave something other than the matching record's score or 0");
  if (read_whole() != content) fail("load changed the file");
  if (lowest_free_descriptor() != free_fd) fail("load left the file open");

  // Save a score taken from the input over it.
  const std::int32_t next = static_cast<std::int32_t>(~static_cast<std::uint32_t>(score) ^
                                                      static_cast<std::uint32_t>(size));
  // A valid stored record at least as high stays as it is; anything else is
  // overwritten in place.
  const SavedBest saved = save_best_score(next);
  if (!saved.stored) fail("save to a writable regular file failed");
  const bool kept = check_word == reference_check_word(score) && score >= next;
  Bytes want = content;
  if (!kept) {
    if (want.size() < HIGH_SCORE_RECORD_BYTES) want.resize(HIGH_SCORE_RECORD_BYTES);
    put_le32(want, 0, next);
    put_le32(want, 4, reference_check_word(next));
  }
  if (saved.best != (kept ? score : next)) fail("save gave the wrong best score");
  if (read_whole() != want) fail("save did not overwrite exactly the first 8 bytes in place");
  if (load_best_score() != saved.best) fail("a saved score did not load back");
  if (lowest_free_descriptor() != free_fd) fail("save left the file open");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (::chdir(work_dir.c_str()) != 0) fail("cannot enter the work folder");
  check_one(data, size);
  if (::fchdir(start_dir) != 0) fail("cannot return to the start folder");
  return 0;
}
