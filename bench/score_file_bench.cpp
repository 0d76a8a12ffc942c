// What a save costs the game's thread while another program holds "score.dat" (flock,
// as a backup tool may, taken here on a descriptor of the bench's own): the first save
// that meets the lock, which waits for it, and the saves after one has given up. Each
// is the stall of one release of Space that beats the best score. Times are wall-clock
// (UseRealTime), in milliseconds.
#include <benchmark/benchmark.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "headless.h"
#include "high_score.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own with a stored best of 100, as working directory; the file held
// locked from outside the game's file table while the object lives.
class HeldScoreFile {
 public:
  HeldScoreFile() : previous_(fs::current_path()) {
    char tmpl[] = "/tmp/pelocades-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    dir_ = tmpl;
    fs::current_path(dir_);
    headless::reset();
    reset_score_file_state();
    save_best_score(100);
    load_best_score();
    fd_ = ::open(SCORE_FILE_NAME, O_RDWR | O_CLOEXEC);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) std::abort();
  }
  ~HeldScoreFile() {
    ::close(fd_);
    fs::current_path(previous_);
    fs::remove_all(dir_);
    reset_score_file_state();
  }
  HeldScoreFile(const HeldScoreFile&) = delete;
  HeldScoreFile& operator=(const HeldScoreFile&) = delete;

 private:
  fs::path previous_;
  fs::path dir_;
  int fd_ = -1;
};

// The first save of a run that meets the lock (after a load that read the file).
void BM_FirstSaveWhileTheFileIsHeld(benchmark::State& st) {
  std::int32_t score = 200;
  for (auto _ : st) {
    st.PauseTiming();
    HeldScoreFile held;
    st.ResumeTiming();
    benchmark::DoNotOptimize(save_best_score(score++));
  }
}
BENCHMARK(BM_FirstSaveWhileTheFileIsHeld)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Every save after the first one has met the lock and given up, the lock still held.
void BM_LaterSavesWhileTheFileIsHeld(benchmark::State& st) {
  HeldScoreFile held;
  std::int32_t score = 200;
  save_best_score(score++);
  for (auto _ : st) benchmark::DoNotOptimize(save_best_score(score++));
}
BENCHMARK(BM_LaterSavesWhileTheFileIsHeld)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#endif
