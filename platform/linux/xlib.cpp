/*
 * Fills two tables of function pointers at run time through dlopen and dlsym. Each accessor runs
 * its lambda once, as the initialiser of a function-local static, so first calls from several
 * threads are serialised and the outcome, success or failure, is kept for the life of the process.
 * Callers have to test loaded before they call through a slot.
 */
#include "xlib.h"

#if defined(__unix__) && __has_include(<X11/Xlib.h>)

#include <dlfcn.h>

namespace {

template <typename F>
bool find(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(lib, name));
  return out != nullptr;
}

}  // namespace

const Xlib& xlib() {
  static const Xlib x = [] {
    Xlib l;
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return l;
    // The chain stops at the first missing name: slots before it are set, that one and the later
    // ones stay null, and loaded stays false. A single non-null slot therefore doesn't show that
    // the table is usable.
    l.loaded = find(lib, "XOpenDisplay", l.open_display) &&
               find(lib, "XCloseDisplay", l.close_display) && find(lib, "XFree", l.free) &&
               find(lib, "XFlush", l.flush) && find(lib, "XSync", l.sync) &&
               find(lib, "XGetVisualInfo", l.get_visual_info) &&
               find(lib, "XSetIOErrorHandler", l.set_io_error_handler) &&
               find(lib, "XSetErrorHandler", l.set_error_handler) &&
               find(lib, "XResetScreenSaver", l.reset_screen_saver) &&
               find(lib, "XInternAtom", l.intern_atom) &&
               find(lib, "XGetSelectionOwner", l.get_selection_owner) &&
               find(lib, "XGetWindowProperty", l.get_window_property) &&
               find(lib, "XGetWindowAttributes", l.get_window_attributes) &&
               find(lib, "XSelectInput", l.select_input) &&
               find(lib, "XKeysymToKeycode", l.keysym_to_keycode) &&
               find(lib, "XQueryKeymap", l.query_keymap) &&
               find(lib, "XResourceManagerString", l.resource_manager_string) &&
               find(lib, "XrmInitialize", l.rm_initialize) &&
               find(lib, "XrmGetStringDatabase", l.rm_get_string_database) &&
               find(lib, "XrmGetResource", l.rm_get_resource) &&
               find(lib, "XrmDestroyDatabase", l.rm_destroy_database) &&
               find(lib, "XSendEvent", l.send_event) && find(lib, "XMoveWindow", l.move_window);
    return l;
  }();
  return x;
}

const XInput2& xinput2() {
  static const XInput2 x = [] {
    XInput2 l;
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so a call made too
    // early fixes loaded at false for good.
    void* lib = dlopen("libXi.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) return l;  // SDL uses no XInput 2
    l.loaded = find(lib, "XIGetSelectedEvents", l.get_selected_events) &&
               find(lib, "XISelectEvents", l.select_events);
    return l;
  }();
  return x;
}

#endif
