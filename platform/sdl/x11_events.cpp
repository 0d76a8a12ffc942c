// The X connection under SDL's window: looks at it, a wait on it, and the pointer
// events left out. The looks are macros over Xlib's Display record, and the few Xlib
// and XInput 2 calls are taken from the libraries SDL already loaded, so nothing more
// is linked.
#include "x11_events.h"

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11) && defined(__unix__)

#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

void* x11_display_of(SDL_Window* window) {
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (SDL_GetWindowWMInfo(window, &wm) && wm.subsystem == SDL_SYSWM_X11) return wm.info.x11.display;
  return nullptr;
}

bool x11_may_have_events(void* display) {
  Display* d = static_cast<Display*>(display);
  if (QLength(d) > 0) return true;
  pollfd p{ConnectionNumber(d), POLLIN, 0};
  return poll(&p, 1, 0) != 0;
}

namespace {

// A function of a library the process has loaded already, or null.
template <typename F>
F loaded_function(const char* library, const char* name) {
  void* lib = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  if (!lib) return nullptr;
  void* f = dlsym(lib, name);
  dlclose(lib);  // only drops the count dlopen added; the library stays loaded
  return reinterpret_cast<F>(f);
}

// Clears the pointer's XInput 2 events from every selection this client made on
// `window`.
void leave_out_xi2_pointer(Display* d, Window window) {
  using GetSelected = XIEventMask* (*)(Display*, Window, int*);
  using Select = int (*)(Display*, Window, XIEventMask*, int);
  using Free = int (*)(void*);
  const auto get = loaded_function<GetSelected>("libXi.so.6", "XIGetSelectedEvents");
  const auto select = loaded_function<Select>("libXi.so.6", "XISelectEvents");
  const auto xfree = loaded_function<Free>("libX11.so.6", "XFree");
  if (!get || !select || !xfree) return;  // SDL uses no XInput 2: nothing selected
  int count = 0;
  XIEventMask* masks = get(d, window, &count);
  if (!masks) return;
  bool changed = false;
  for (int i = 0; i < count; ++i) {
    for (int event :
         {XI_Motion, XI_Enter, XI_Leave, XI_RawMotion, XI_RawButtonPress, XI_RawButtonRelease}) {
      if (event >= masks[i].mask_len * 8 || !XIMaskIsSet(masks[i].mask, event)) continue;
      XIClearMask(masks[i].mask, event);
      changed = true;
    }
  }
  if (changed) select(d, window, masks, count);
  xfree(masks);
}

}  // namespace

void x11_leave_out_pointer(SDL_Window* window, void* display) {
  if (!display) return;
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (!SDL_GetWindowWMInfo(window, &wm) || wm.subsystem != SDL_SYSWM_X11) return;
  Display* d = static_cast<Display*>(display);
  const Window w = wm.info.x11.window;

  using GetAttributes = Status (*)(Display*, Window, XWindowAttributes*);
  using SelectInput = int (*)(Display*, Window, long);
  using Flush = int (*)(Display*);
  const auto get_attributes = loaded_function<GetAttributes>("libX11.so.6", "XGetWindowAttributes");
  const auto select_input = loaded_function<SelectInput>("libX11.so.6", "XSelectInput");
  const auto flush = loaded_function<Flush>("libX11.so.6", "XFlush");
  if (!get_attributes || !select_input || !flush) return;
  XWindowAttributes a;
  if (get_attributes(d, w, &a)) {
    constexpr long pointer = PointerMotionMask | PointerMotionHintMask | ButtonMotionMask |
                             Button1MotionMask | Button2MotionMask | Button3MotionMask |
                             Button4MotionMask | Button5MotionMask | EnterWindowMask |
                             LeaveWindowMask;
    if (a.your_event_mask & pointer) select_input(d, w, a.your_event_mask & ~pointer);
  }
  leave_out_xi2_pointer(d, w);
  leave_out_xi2_pointer(d, DefaultRootWindow(d));
  flush(d);
}

X11Grab x11_grab_change(const SDL_SysWMmsg* msg) {
  if (!msg || msg->subsystem != SDL_SYSWM_X11) return X11Grab::NoChange;
  const XEvent& e = msg->msg.x11.event;
  if (e.type != FocusOut && e.type != FocusIn) return X11Grab::NoChange;
  // Focus moving between the window and its children, or following the pointer, is
  // no change of who holds the keyboard.
  if (e.xfocus.detail == NotifyInferior || e.xfocus.detail == NotifyPointer ||
      e.xfocus.detail == NotifyPointerRoot || e.xfocus.detail == NotifyDetailNone)
    return X11Grab::NoChange;
  if (e.type == FocusOut && e.xfocus.mode == NotifyGrab) return X11Grab::Began;
  if (e.type == FocusIn && e.xfocus.mode == NotifyUngrab) return X11Grab::Ended;
  return X11Grab::NoChange;
}

int x11_keycode_of(void* display, int set1, bool extended) {
  using KeysymToKeycode = KeyCode (*)(Display*, KeySym);
  static const auto to_keycode = loaded_function<KeysymToKeycode>("libX11.so.6", "XKeysymToKeycode");
  if (!display || !to_keycode) return 0;
  Display* d = static_cast<Display*>(display);
  // Both keys have one keysym on every layout, and on the usual keycodes they sit at
  // 65 and 9.
  static Display* looked_at = nullptr;
  static int space = 0, escape = 0;
  if (looked_at != d) {
    looked_at = d;
    space = to_keycode(d, XK_space);
    escape = to_keycode(d, XK_Escape);
  }
  if (set1 == 57 && !extended) return space;
  if (set1 == 1 && !extended) return escape;
  const bool usual = space == 57 + 8 && escape == 1 + 8;
  return usual && !extended && set1 > 0 && set1 + 8 < 256 ? set1 + 8 : 0;
}

bool x11_query_keymap(void* display, unsigned char keys[32]) {
  using QueryKeymap = int (*)(Display*, char*);
  static const auto query = loaded_function<QueryKeymap>("libX11.so.6", "XQueryKeymap");
  if (!display || !query) return false;
  char bits[32] = {};
  query(static_cast<Display*>(display), bits);
  for (int i = 0; i < 32; ++i) keys[i] = static_cast<unsigned char>(bits[i]);
  return true;
}

X11Wait::X11Wait() {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
  wake_read_ = fds[0];
  wake_write_ = fds[1];
}

X11Wait::~X11Wait() {
  for (int fd : {wake_read_, wake_write_, epoll_all_, epoll_wake_})
    if (fd >= 0) ::close(fd);
}

void X11Wait::wake() {
  // A full pipe (EAGAIN) already holds a wake.
  if (wake_write_ < 0) return;
  const char byte = 1;
  ssize_t n;
  do n = ::write(wake_write_, &byte, 1);
  while (n < 0 && errno == EINTR);
}

bool X11Wait::make_epoll(int x_fd) {
  for (int* fd : {&epoll_all_, &epoll_wake_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = epoll_create1(EPOLL_CLOEXEC);
  }
  epoll_event pipe_event{EPOLLIN, {}};
  pipe_event.data.fd = wake_read_;
  epoll_event x_event{EPOLLIN, {}};
  x_event.data.fd = x_fd;
  const bool ok = epoll_all_ >= 0 && epoll_wake_ >= 0 &&
                  epoll_ctl(epoll_all_, EPOLL_CTL_ADD, wake_read_, &pipe_event) == 0 &&
                  epoll_ctl(epoll_all_, EPOLL_CTL_ADD, x_fd, &x_event) == 0 &&
                  epoll_ctl(epoll_wake_, EPOLL_CTL_ADD, wake_read_, &pipe_event) == 0;
  x_fd_ = ok ? x_fd : -1;
  epoll_failed_ = !ok;
  return ok;
}

bool X11Wait::wait(void* display, std::chrono::steady_clock::time_point deadline,
                   bool watch_input) {
  Display* d = static_cast<Display*>(display);
  socket_seen_empty_ = false;
  if (watch_input && QLength(d) > 0) return true;  // read by an earlier reply's wait
  const int x_fd = ConnectionNumber(d);
  const auto left = deadline - std::chrono::steady_clock::now();
  const auto ns =
      left.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() : 0;
  const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                         static_cast<long>(ns % 1'000'000'000)};
  // A failed wait (EINTR) simply ends this one: the caller looks at the clock.
  bool woken = false, input = false, looked = false;
  if (!epoll_failed_ && (x_fd == x_fd_ || make_epoll(x_fd))) {
    epoll_event events[2];
    const int n =
        epoll_pwait2(watch_input ? epoll_all_ : epoll_wake_, events, 2, &timeout, nullptr);
    if (n < 0 && errno == ENOSYS) epoll_failed_ = true;  // an old kernel: ppoll from now on
    for (int i = 0; i < n; ++i) (events[i].data.fd == wake_read_ ? woken : input) = true;
    looked = n >= 0;
  } else {
    pollfd p[2] = {{wake_read_, POLLIN, 0}, {x_fd, POLLIN, 0}};
    const int n = ppoll(p, watch_input ? 2 : 1, &timeout, nullptr);
    if (n > 0) {
      woken = p[0].revents != 0;
      input = watch_input && p[1].revents != 0;
    }
    looked = n >= 0;
  }
  if (woken) {
    char buf[64];
    while (::read(wake_read_, buf, sizeof buf) > 0) {}
  }
  socket_seen_empty_ = looked && watch_input && !input;
  return watch_input && input;
}

bool X11Wait::may_have_events(void* display) {
  const bool seen_empty = socket_seen_empty_;
  socket_seen_empty_ = false;
  if (seen_empty) return QLength(static_cast<Display*>(display)) > 0;
  return x11_may_have_events(display);
}

#else

void* x11_display_of(SDL_Window*) { return nullptr; }
bool x11_may_have_events(void*) { return true; }
void x11_leave_out_pointer(SDL_Window*, void*) {}
X11Grab x11_grab_change(const SDL_SysWMmsg*) { return X11Grab::NoChange; }
int x11_keycode_of(void*, int, bool) { return 0; }
bool x11_query_keymap(void*, unsigned char*) { return false; }
X11Wait::X11Wait() {}
X11Wait::~X11Wait() {}
bool X11Wait::wait(void*, std::chrono::steady_clock::time_point, bool) { return false; }
void X11Wait::wake() {}
bool X11Wait::may_have_events(void*) { return true; }

#endif
