// The X display's probe on a thread that may be left behind.
#include "x_probe.h"

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "xlib.h"

#if defined(__unix__) && __has_include(<X11/Xlib.h>)

namespace {

// Shared by the waiting thread and the probe's, which may outlive the wait.
struct Answer {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool opened = false;
};

}  // namespace

std::string probe_x_display(std::chrono::milliseconds bound) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return "DISPLAY is not set";
  const std::string display = name;
  const Xlib& x = xlib();  // loaded here, not on the thread that may be left behind
  if (!x.loaded) return "libX11 cannot be loaded for the X display " + display;
  auto answer = std::make_shared<Answer>();
  // Done only once the display is closed again: after that the thread makes no more
  // libX11 calls, which SDL's, on the window thread, could meet.
  auto open_and_close = [answer, lib = &x] {
    Display* d = lib->open_display(nullptr);
    if (d) lib->close_display(d);
    std::lock_guard lk(answer->mutex);
    answer->done = true;
    answer->opened = d != nullptr;
    answer->changed.notify_all();
  };
  try {
    std::thread(open_and_close).detach();
  } catch (const std::system_error&) {
    open_and_close();  // no thread to be had: unbounded, as SDL's own would be
  }
  std::unique_lock lk(answer->mutex);
  if (!answer->changed.wait_for(lk, bound, [&] { return answer->done; }))
    return "the X display " + display + " did not answer within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) + " s";
  return answer->opened ? std::string() : "cannot connect to the X display " + display;
}

#else

std::string probe_x_display(std::chrono::milliseconds) { return "this build has no X11"; }

#endif
