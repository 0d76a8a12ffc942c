// The socket of SDL's Wayland connection, through the library SDL has loaded.
#include "wayland_watch.h"

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_WAYLAND) && defined(__unix__)

#include <dlfcn.h>

#include "hang_up_watch.h"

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
  return watch_for_hang_up(get_fd(wm.info.wl.display), on_lost);
}

#else

bool watch_wayland_connection(SDL_Window*, void (*)()) { return false; }

#endif
