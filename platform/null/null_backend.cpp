// The null backend: the smallest backend there is, and the template for a new one. It
// builds and links the game on any system with a C++ compiler, and opens nothing: the
// program stops at open_screen with the one-line error and status 1. Its folder is the
// whole recipe: this file, CMakeLists.txt (pelocades_add_backend, its test) and its line
// in platform/backends.cmake.
//
// LIMITATIONS: no window, no keys, no picture; the clock is std::chrono's steady clock,
// whatever the system's own monotonic counter is.
//
// What a port must supply (platform/README.md has each function's contract):
//   - core::backend(), defined once, giving an object of a class derived from
//     core::Backend (core/backend.h): open_window, which makes the window (its caption
//     is state().title) and gives "" once present_rows can show the screen, else the
//     reason; close_window, which undoes it; pause(ms), a plain pause.
//   - The refresh functions: handle_messages, which reports what the system's messages
//     say (core/input.h) and nothing more: each key press, repeat and release
//     (core::report_key, its code through core/keymap.h), layout text
//     (core::report_text), the close button (core::report_close) and activation
//     (core::report_activation), the core keeping the key table and the key buffer from
//     them; present_rows, which shows the given rows through the palette.
//   - seconds_now(), the system's monotonic clock in seconds.
//   - Files: nothing on a POSIX system or Windows (posix/files.cpp, win32/files.cpp come
//     with the core's file table); core::system_files (core/files.h) elsewhere.
#include <chrono>
#include <thread>

#include "backend.h"

namespace {

class NullBackend final : public core::Backend {
 public:
  std::string open_window() override { return "this build has no window system (null backend)"; }
  void close_window() override {}
  void pause(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  void handle_messages() override {}
  void present_rows(const std::uint8_t (*)[SCREEN_WIDTH], const int*, int) override {}
};

}  // namespace

core::Backend& core::backend() {
  static NullBackend backend;
  return backend;
}

double seconds_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}
