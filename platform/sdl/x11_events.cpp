// The X connection under SDL's window: looks at it, the wait on it, and the pointer
// events left out. The looks are macros over Xlib's Display record, and the few Xlib
// and XInput 2 calls are the table's (xlib.h), over the libraries SDL has loaded.
#include "x11_events.h"

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11) && defined(__unix__)

#include <X11/keysym.h>
#include <poll.h>

#include "xlib.h"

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

// Clears the pointer's XInput 2 events from every selection this client made on
// `window`.
void leave_out_xi2_pointer(const Xlib& x, Display* d, Window window) {
  const XInput2& xi = xinput2();
  if (!xi.loaded) return;  // SDL uses no XInput 2: nothing selected
  int count = 0;
  XIEventMask* masks = xi.get_selected_events(d, window, &count);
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
  if (changed) xi.select_events(d, window, masks, count);
  x.free(masks);
}

}  // namespace

void x11_leave_out_pointer(SDL_Window* window, void* display) {
  if (!display) return;
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (!SDL_GetWindowWMInfo(window, &wm) || wm.subsystem != SDL_SYSWM_X11) return;
  Display* d = static_cast<Display*>(display);
  const Window w = wm.info.x11.window;

  const Xlib& x = xlib();
  if (!x.loaded) return;
  XWindowAttributes a;
  if (x.get_window_attributes(d, w, &a)) {
    constexpr long pointer = PointerMotionMask | PointerMotionHintMask | ButtonMotionMask |
                             Button1MotionMask | Button2MotionMask | Button3MotionMask |
                             Button4MotionMask | Button5MotionMask | EnterWindowMask |
                             LeaveWindowMask;
    if (a.your_event_mask & pointer) x.select_input(d, w, a.your_event_mask & ~pointer);
  }
  leave_out_xi2_pointer(x, d, w);
  leave_out_xi2_pointer(x, d, DefaultRootWindow(d));
  x.flush(d);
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

int x11_keycode_of(void* display, core::Key key) {
  const Xlib& x = xlib();
  if (!display || !x.loaded) return 0;
  Display* d = static_cast<Display*>(display);
  // Both keys have one keysym on every layout, which tells whether the server uses
  // evdev's keycodes.
  static Display* looked_at = nullptr;
  static int space = 0, escape = 0;
  if (looked_at != d) {
    looked_at = d;
    space = x.keysym_to_keycode(d, XK_space);
    escape = x.keysym_to_keycode(d, XK_Escape);
  }
  if (key == core::keys::SPACE) return space;
  if (key == core::keys::ESC) return escape;
  auto evdev_keycode = [](core::Key k) { return core::linux_from_key(k) + core::X11_KEYCODE_OFFSET; };
  const bool evdev = space == evdev_keycode(core::keys::SPACE) && escape == evdev_keycode(core::keys::ESC);
  const int linux_code = core::linux_from_key(key);
  return evdev && linux_code > 0 && linux_code + core::X11_KEYCODE_OFFSET < 256
             ? linux_code + core::X11_KEYCODE_OFFSET
             : 0;
}

bool x11_query_keymap(void* display, unsigned char keys[32]) {
  const Xlib& x = xlib();
  if (!display || !x.loaded) return false;
  char bits[32] = {};
  x.query_keymap(static_cast<Display*>(display), bits);
  for (int i = 0; i < 32; ++i) keys[i] = static_cast<unsigned char>(bits[i]);
  return true;
}

bool x11_wait(DescriptorWait& wait, void* display, std::chrono::steady_clock::time_point deadline,
              bool watch_input) {
  Display* d = static_cast<Display*>(display);
  if (watch_input && QLength(d) > 0) return true;  // read by an earlier reply's wait
  return wait.wait(ConnectionNumber(d), deadline, watch_input);
}

bool x11_may_have_events_after(DescriptorWait& wait, void* display) {
  if (wait.found_socket_empty()) return QLength(static_cast<Display*>(display)) > 0;
  return x11_may_have_events(display);
}

#else

void* x11_display_of(SDL_Window*) { return nullptr; }
bool x11_may_have_events(void*) { return true; }
void x11_leave_out_pointer(SDL_Window*, void*) {}
X11Grab x11_grab_change(const SDL_SysWMmsg*) { return X11Grab::NoChange; }
int x11_keycode_of(void*, core::Key) { return 0; }
bool x11_query_keymap(void*, unsigned char*) { return false; }
bool x11_wait(DescriptorWait&, void*, std::chrono::steady_clock::time_point, bool) { return false; }
bool x11_may_have_events_after(DescriptorWait&, void*) { return true; }

#endif
