// The few libX11 calls the SDL backend and the Linux backend's display probe make
// themselves, reached through dlopen of the soname SDL links (the same copy, once SDL is
// loaded), so that the program links nothing more.
#pragma once

#if defined(__unix__) && __has_include(<X11/Xlib.h>)

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

struct Xlib {
  bool loaded = false;  // every call below was found
  decltype(&XOpenDisplay) open_display = nullptr;
  decltype(&XCloseDisplay) close_display = nullptr;
  decltype(&XFree) free = nullptr;
  decltype(&XFlush) flush = nullptr;
  decltype(&XSync) sync = nullptr;
  decltype(&XGetVisualInfo) get_visual_info = nullptr;
  decltype(&XSetIOErrorHandler) set_io_error_handler = nullptr;
  decltype(&XSetErrorHandler) set_error_handler = nullptr;
  decltype(&XResetScreenSaver) reset_screen_saver = nullptr;
  decltype(&XInternAtom) intern_atom = nullptr;
  decltype(&XGetSelectionOwner) get_selection_owner = nullptr;
  decltype(&XGetWindowProperty) get_window_property = nullptr;
  decltype(&XResourceManagerString) resource_manager_string = nullptr;
  decltype(&XrmInitialize) rm_initialize = nullptr;
  decltype(&XrmGetStringDatabase) rm_get_string_database = nullptr;
  decltype(&XrmGetResource) rm_get_resource = nullptr;
  decltype(&XrmDestroyDatabase) rm_destroy_database = nullptr;
  // The window's place among the desktop's panels (x11_placement.cpp).
  decltype(&XSendEvent) send_event = nullptr;
  decltype(&XMoveWindow) move_window = nullptr;
};

// Loaded at the first call; loaded is false where libX11 or any of the calls is missing.
const Xlib& xlib();

#endif
