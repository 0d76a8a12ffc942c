// The null backend: the smallest backend there is, and the template for a new one. It
// builds and links the game on any system with a C++ compiler, and opens nothing: the
// program stops at open_screen with the one-line error and status 1.
//
// A backend for a real window system keeps this shape. open_window makes the window
// (its caption is state().title) and gives "" once present_rows can show the screen;
// handle_messages hands key presses to core::push_key_entry, layout text to
// core::push_text_entries (through core::text_is_typed), the close button to
// core::push_entry(CLOSE_ENTRY), and tells when activation changed; read_keyboard
// fills the key table (from a core::HeldKeys when the system reports key events);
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

  bool handle_messages() override { return false; }
  void read_keyboard(bool down[128]) override { held_.fill(down); }
  void present_rows(const std::uint8_t (*)[SCREEN_WIDTH], const int*, int) override {}

 private:
  core::HeldKeys held_;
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
