// A thread that waits on a copy of the Wayland socket for the compositor's hang-up.
#include "wayland_watch.h"

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_WAYLAND) && defined(__unix__)

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

bool watch_wayland_connection(SDL_Window* window, void (*on_lost)()) {
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (!SDL_GetWindowWMInfo(window, &wm) || wm.subsystem != SDL_SYSWM_WAYLAND) return false;
  // SDL has loaded the library already; this only finds it.
  void* lib = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  using GetFd = int (*)(struct wl_display*);
  auto get_fd = reinterpret_cast<GetFd>(dlsym(lib, "wl_display_get_fd"));
  if (!get_fd) return false;
  const int fd = fcntl(get_fd(wm.info.wl.display), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  std::thread([fd, on_lost] {
    // No events asked for: poll reports only the hang-up or an error on the socket,
    // never the compositor's messages, which are SDL's to read.
    pollfd p{fd, 0, 0};
    for (;;) {
      const int r = poll(&p, 1, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r > 0 && (p.revents & (POLLHUP | POLLERR))) on_lost();
      if (r < 0 || (p.revents & POLLNVAL)) return;  // cannot watch; SDL's own report remains
    }
  }).detach();
  return true;
}

#else

bool watch_wayland_connection(SDL_Window*, void (*)()) { return false; }

#endif
