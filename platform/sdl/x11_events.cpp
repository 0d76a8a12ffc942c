// The X connection under SDL's window: looks at it, the wait on it, and the pointer
// events left out. The looks are macros over Xlib's Display record, and the few Xlib
// and XInput 2 calls are taken from the libraries SDL already loaded, so nothing more
// is linked.
#include "x11_events.h"

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11) && defined(__unix__)

#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <poll.h>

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

int x11_keycode_of(void* display, core::Key key) {
  using KeysymToKeycode = KeyCode (*)(Display*, KeySym);
  static const auto to_keycode = loaded_function<KeysymToKeycode>("libX11.so.6", "XKeysymToKeycode");
  if (!display || !to_keycode) return 0;
  Display* d = static_cast<Display*>(display);
  // Both keys have one keysym on every layout, which tells whether the server uses
  // evdev's keycodes.
  static Display* looked_at = nullptr;
  static int space = 0, escape = 0;
  if (looked_at != d) {
    looked_at = d;
    space = to_keycode(d, XK_space);
    escape = to_keycode(d, XK_Escape);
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
  using QueryKeymap = int (*)(Display*, char*);
  static const auto query = loaded_function<QueryKeymap>("libX11.so.6", "XQueryKeymap");
  if (!display || !query) return false;
  char bits[32] = {};
  query(static_cast<Display*>(display), bits);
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
  if (wait.take_seen_empty()) return QLength(static_cast<Display*>(display)) > 0;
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
