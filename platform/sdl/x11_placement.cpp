// The window manager's work area and frame, read on SDL's own X connection through the
// libX11 that SDL has loaded (xlib.h).
#include "x11_placement.h"

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11) && defined(__unix__)

#include <X11/Xatom.h>
#include <poll.h>

#include <vector>

#include "xlib.h"

namespace {

// The window manager's check window may be gone (a manager that died leaves the
// property behind); Xlib's default handler, and SDL's, would end the program for that.
extern "C" int ignore_check_error(Display*, XErrorEvent*) { return 0; }

// A property of 32-bit items (longs in Xlib's hands) of the given type, or none.
std::vector<long> property(const Xlib& x, Display* d, Window w, Atom name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> items;
  // 1024 items: far more than any of these holds (the work area of 256 desktops).
  if (x.get_window_property(d, w, name, 0, 1024, False, type, &actual, &format, &count, &after,
                            &data) == Success &&
      data && actual == type && format == 32) {
    const long* p = reinterpret_cast<const long*>(data);
    items.assign(p, p + count);
  }
  if (data) x.free(data);
  return items;
}

Atom atom(const Xlib& x, Display* d, const char* name) { return x.intern_atom(d, name, False); }

// _NET_SUPPORTING_WM_CHECK on the root, and the same on the window it names, naming
// itself. Read with errors ignored: the window may be long gone.
bool window_manager_runs(const Xlib& x, Display* d) {
  const Atom check = atom(x, d, "_NET_SUPPORTING_WM_CHECK");
  const std::vector<long> named = property(x, d, DefaultRootWindow(d), check, XA_WINDOW);
  if (named.size() != 1 || named[0] == None) return false;
  x.sync(d, False);
  const auto previous = x.set_error_handler(ignore_check_error);
  const std::vector<long> itself = property(x, d, static_cast<Window>(named[0]), check, XA_WINDOW);
  x.sync(d, False);
  x.set_error_handler(previous);
  return itself.size() == 1 && itself[0] == named[0];
}

}  // namespace

X11Desktop x11_desktop(void* display) {
  X11Desktop desk;
  const Xlib& x = xlib();
  Display* d = static_cast<Display*>(display);
  if (!x.loaded || !d || !window_manager_runs(x, d)) return desk;
  desk.window_manager = true;
  const Window root = DefaultRootWindow(d);
  const Atom request = atom(x, d, "_NET_REQUEST_FRAME_EXTENTS");
  for (long a : property(x, d, root, atom(x, d, "_NET_SUPPORTED"), XA_ATOM))
    if (static_cast<Atom>(a) == request) desk.tells_frame = true;
  const std::vector<long> areas = property(x, d, root, atom(x, d, "_NET_WORKAREA"), XA_CARDINAL);
  const std::vector<long> current =
      property(x, d, root, atom(x, d, "_NET_CURRENT_DESKTOP"), XA_CARDINAL);
  std::size_t i = current.size() == 1 && current[0] >= 0 ? static_cast<std::size_t>(current[0]) : 0;
  if (4 * i + 4 > areas.size()) i = 0;
  if (areas.size() >= 4 * i + 4) {
    // CARDINALs: a value that does not fit an int is damage, and no area.
    const long* a = &areas[4 * i];
    bool sane = true;
    for (int j = 0; j < 4; ++j) sane = sane && a[j] >= 0 && a[j] <= 0x7fff;
    if (sane)
      desk.work_area = {static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]),
                        static_cast<int>(a[3])};
  }
  return desk;
}

unsigned long x11_window_of(SDL_Window* window) {
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (SDL_GetWindowWMInfo(window, &wm) && wm.subsystem == SDL_SYSWM_X11) return wm.info.x11.window;
  return 0;
}

bool x11_frame_extents(void* display, unsigned long window, core::Frame& frame) {
  const Xlib& x = xlib();
  Display* d = static_cast<Display*>(display);
  if (!x.loaded || !d || !window) return false;
  const std::vector<long> e =
      property(x, d, window, atom(x, d, "_NET_FRAME_EXTENTS"), XA_CARDINAL);
  if (e.size() != 4) return false;
  for (long v : e)
    if (v < 0 || v > 0x7fff) return false;  // no frame is that wide: damage
  frame = {static_cast<int>(e[0]), static_cast<int>(e[1]), static_cast<int>(e[2]),
           static_cast<int>(e[3])};
  return true;
}

bool x11_ask_frame_extents(void* display, unsigned long window, std::chrono::milliseconds bound,
                           core::Frame& frame) {
  const Xlib& x = xlib();
  Display* d = static_cast<Display*>(display);
  if (!x.loaded || !d || !window) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = atom(x, d, "_NET_REQUEST_FRAME_EXTENTS");
  e.xclient.format = 32;
  x.send_event(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
  x.flush(d);
  // The answer is the property being set. Each look is a round trip, which also reads
  // whatever events have come into Xlib's queue (SDL takes them from there); between
  // looks the wait is on the socket, so it ends as soon as anything arrives.
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (!x11_frame_extents(display, window, frame)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()) + 1);
  }
  return true;
}

void x11_move_unmapped(void* display, unsigned long window, int x, int y) {
  const Xlib& xl = xlib();
  Display* d = static_cast<Display*>(display);
  if (!xl.loaded || !d || !window) return;
  xl.move_window(d, window, x, y);
  xl.flush(d);
}

bool x11_is_frame_change(const SDL_SysWMmsg* msg, unsigned long window) {
  if (!msg || msg->subsystem != SDL_SYSWM_X11 || !window) return false;
  const XEvent& e = msg->msg.x11.event;
  if (e.type != PropertyNotify || e.xproperty.window != window) return false;
  const Xlib& x = xlib();
  // Xlib keeps the atoms it has interned: no round trip after the first.
  return x.loaded && e.xproperty.atom == atom(x, e.xproperty.display, "_NET_FRAME_EXTENTS");
}

#else

X11Desktop x11_desktop(void*) { return {}; }
unsigned long x11_window_of(SDL_Window*) { return 0; }
bool x11_frame_extents(void*, unsigned long, core::Frame&) { return false; }
bool x11_ask_frame_extents(void*, unsigned long, std::chrono::milliseconds, core::Frame&) {
  return false;
}
void x11_move_unmapped(void*, unsigned long, int, int) {}
bool x11_is_frame_change(const SDL_SysWMmsg*, unsigned long) { return false; }

#endif
