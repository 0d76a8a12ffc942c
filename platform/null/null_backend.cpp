// The null backend: the smallest backend there is, and the template for a new one. It
// builds and links the game on any system with a C++ compiler, and opens nothing: the
// program stops at open_screen with the one-line error and status 1.
//
// A backend for a real window system keeps this shape. open_window makes the window
// (its caption is state().title) and gives "" once present_rows can show the screen;
// handle_messages reports what the system's messages say (core/input.h): each key
// press, repeat and release (core::report_key, its code through core/keymap.h), layout
// text (core::report_text), the close button (core::report_close) and activation
// (core::report_activation); the core keeps the key table and the key buffer from them.
// close_window undoes open_window. Files come from the system's files.cpp
// (posix/ or win32/). platform/README.md has each function's contract.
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
