// The Linux backend: the first of its window systems (display_systems.h) whose display
// answers, chosen for this process from its environment with the real probes, once,
// at the first call (init_platform), before any thread of the platform starts.
#include <cstdlib>
#include <utility>

#include "backend.h"
#include "display_systems.h"
#include "ending.h"
#include "posix_backend.h"

namespace {

class WithoutWindow final : public PosixBackend {
 public:
  explicit WithoutWindow(std::string reason) : reason_(std::move(reason)) {}
  std::string open_window() override { return reason_; }
  void close_window() override {}
  void handle_messages() override {}
  void present_rows(const std::uint8_t (*)[SCREEN_WIDTH], const int*, int) override {}

 private:
  std::string reason_;
};

}  // namespace

core::Backend& without_window(std::string reason) {
  static WithoutWindow backend(std::move(reason));
  return backend;
}

core::Backend& core::backend() {
  static core::Backend& chosen = []() -> core::Backend& {
    // The probes run while the process has one thread: the X probe's child is a fork,
    // which must not inherit a lock another thread holds (the signals' thread, starting,
    // holds the allocator's under some memory checkers). A signal meanwhile ends the
    // program by its default action, as it would end it by the signal afterwards: before
    // the window there is nothing to close or save. The end signals are taken from then on.
    const DisplayChoice choice =
        choose_display_system(DISPLAY_SYSTEMS, DISPLAY_SYSTEM_COUNT, std::getenv("SDL_VIDEODRIVER"));
    install_end_signals(core::close_window_within);
    return choice.system ? choice.system->create() : without_window(choice.why_none);
  }();
  return chosen;
}
