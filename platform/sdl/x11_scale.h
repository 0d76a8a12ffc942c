// The scale an X11 desktop asks for, read the way its own programs read it (see
// desktop_scale.h for the order). No X types here: the X headers' macros clash with
// the backend's names.
#pragma once

// The desktop's whole-number scale (1 when it asks for none): GDK_SCALE from the
// environment, else from the X display named by DISPLAY on a short connection of its
// own: the XSETTINGS manager's Gdk/WindowScalingFactor, else the Xft.dpi resource.
// 1 when the display or libX11 cannot be reached.
int x11_desktop_scale();
