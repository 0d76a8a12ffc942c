// Where an X11 desktop keeps its scale, as plain data: the GDK_SCALE variable, the
// XSETTINGS manager's Gdk/WindowScalingFactor and the Xft.dpi resource, and the order
// in which they count. Pure functions with no X or SDL types, so that tests reach
// them; x11_scale.cpp reads the values from the X server.
#pragma once

#include <cstddef>
#include <string_view>

// GDK_SCALE's value as a scale: a whole number 1..core::MAX_SCALE written in digits
// alone; 0 for anything else (unset, empty, "0", "1.5", "2x"), which leaves the
// choice to the next source.
int scale_from_gdk_scale(const char* value);

// The value of the integer setting `name` in an XSETTINGS manager's
// _XSETTINGS_SETTINGS property (its bytes as read). False when the setting is absent
// or not an integer, or when the data are damaged anywhere up to it (cut short, a
// length running past the end, an unknown type), in which case `value` is left alone.
bool xsettings_integer(const unsigned char* data, std::size_t size, std::string_view name,
                       int& value);

// The Xft.dpi resource's text as dots per inch: a positive finite number with
// nothing after it but blanks; 0 for anything else.
double dpi_from_resource(const char* text);

// What the desktop says, each 0 where it says nothing: GDK_SCALE (as above), the
// XSETTINGS Gdk/WindowScalingFactor, the Xft.dpi resource in dots per inch.
struct DesktopScaleSettings {
  int gdk_scale = 0;
  int xsettings_scale = 0;
  double xft_dpi = 0;
};

// The first that is set, in that order: GDK_SCALE, then Gdk/WindowScalingFactor
// (when 1..MAX_SCALE), then Xft.dpi / 96 rounded halves up; else 1.
int desktop_scale(const DesktopScaleSettings& settings);
