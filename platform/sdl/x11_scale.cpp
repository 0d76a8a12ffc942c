// Reading the X11 desktop's scale: the environment, the XSETTINGS manager's property
// and the resource database, through the libX11 that SDL has loaded (xlib.h).
#include "x11_scale.h"

#include <cstdio>
#include <cstdlib>

#include "desktop_scale.h"

#if defined(__unix__) && __has_include(<X11/Xlib.h>)

#include "xlib.h"

namespace {

// The manager's window may go away between finding it and reading its property;
// Xlib's default handler would end the program for that.
extern "C" int ignore_error(Display*, XErrorEvent*) { return 0; }

// Gdk/WindowScalingFactor from the XSETTINGS manager of the display's default
// screen, or 0.
int xsettings_scale(const Xlib& x, Display* d) {
  char selection[32];
  std::snprintf(selection, sizeof selection, "_XSETTINGS_S%d", DefaultScreen(d));
  const Atom owner_atom = x.intern_atom(d, selection, True);
  if (owner_atom == None) return 0;  // no manager has ever been there
  const Window owner = x.get_selection_owner(d, owner_atom);
  if (owner == None) return 0;
  const Atom settings = x.intern_atom(d, "_XSETTINGS_SETTINGS", False);
  x.sync(d, False);
  const auto previous = x.set_error_handler(ignore_error);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // 64 KB of settings are far more than any manager holds.
  const int status = x.get_window_property(d, owner, settings, 0, 16384, False, AnyPropertyType,
                                           &type, &format, &count, &after, &data);
  x.sync(d, False);
  x.set_error_handler(previous);
  int k = 0;
  if (status == Success && data && format == 8) {
    int value = 0;
    if (xsettings_integer(data, count, "Gdk/WindowScalingFactor", value)) k = value;
  }
  if (data) x.free(data);
  return k;
}

// The Xft.dpi resource of the display (what `xrdb` put in RESOURCE_MANAGER), or 0.
double xft_dpi(const Xlib& x, Display* d) {
  const char* resources = x.resource_manager_string(d);
  if (!resources) return 0;
  x.rm_initialize();
  XrmDatabase db = x.rm_get_string_database(resources);
  if (!db) return 0;
  char* type = nullptr;
  XrmValue value{};
  double dpi = 0;
  if (x.rm_get_resource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr)
    dpi = dpi_from_resource(value.addr);
  x.rm_destroy_database(db);
  return dpi;
}

}  // namespace

int x11_desktop_scale() {
  DesktopScaleSettings s;
  s.gdk_scale = scale_from_gdk_scale(std::getenv("GDK_SCALE"));
  if (s.gdk_scale > 0) return desktop_scale(s);  // no connection needed
  const Xlib& x = xlib();
  if (!x.loaded) return 1;
  Display* d = x.open_display(nullptr);
  if (!d) return 1;
  s.xsettings_scale = xsettings_scale(x, d);
  if (s.xsettings_scale <= 0) s.xft_dpi = xft_dpi(x, d);
  x.close_display(d);
  return desktop_scale(s);
}

#else

int x11_desktop_scale() {
  return desktop_scale({scale_from_gdk_scale(std::getenv("GDK_SCALE")), 0, 0});
}

#endif
