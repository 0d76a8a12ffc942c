// The whole-number scale at which a backend shows the 640 x 480 screen on a desktop
// of high pixel density: every screen pixel a k x k block of physical pixels. The rule
// is the same on every desktop; only where the desktop's setting is read differs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core {

// Beyond this a setting is taken for garbage: a 640 x 480 screen at 16 x is wider
// than any display made, and k * 640 stays far from overflowing.
constexpr int MAX_SCALE = 16;

// The scale for a desktop resolution in dots per inch, 96 being 100 %: dpi / 96
// rounded to the nearest whole number, halves up (144, i.e. 150 %, gives 2). A
// resolution that is not a positive finite number gives 1; the result is clamped to
// 1..MAX_SCALE.
int scale_from_dpi(double dpi);

// The scale actually used: the largest of 1..wanted at which the window, its client
// area 640k x 480k plus a frame of frame_w x frame_h, fits into a work area of
// area_w x area_h (the screen less its panels); never below 1, even when not even 1
// fits. A work area of 0 or less in either direction is unknown, and wanted stands
// (clamped to 1..MAX_SCALE).
int scale_to_fit(int wanted, int frame_w, int frame_h, int area_w, int area_h);

struct Rect {
  int x, y, w, h;
};

// How far a window manager's frame (title bar and borders) reaches beyond the client
// area on each side.
struct Frame {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// The work area of one monitor: the desktop's work area (the screen less its panels,
// which an X11 window manager gives for all its monitors at once) within the monitor's
// bounds. The monitor's bounds where the desktop gives none (0 or less in either
// direction) or none of it lies on the monitor.
Rect work_area_on(const Rect& monitor, const Rect& desktop_area);

// Where a new window goes: its client area of w x h, with `frame` around it, in a work
// area. Along each axis the framed window is centred in the area where it fits. Where
// it does not, the client area starts at the area's near edge, after as much of the
// frame's near side (the title bar, a border) as leaves the client area whole in the
// area: the top-left part of the screen (SCORE and HIGH) stays in view whatever is cut
// off. Gives the client area.
Rect placed_in_area(const Rect& area, int w, int h, const Frame& frame);

// Where a window of w x h goes when it changes size around its centre: centred on
// `old`'s centre, then moved into `area` along each axis where it is no larger than
// the area (a window that grew past a screen's edge would land on the next screen).
// An area of 0 or less in a direction leaves that axis centred.
Rect resized_around_centre(const Rect& old, int w, int h, const Rect& area);

// One row of the 640-pixel screen widened into a window's picture at scale k: each
// pixel a k x k block of one value, never a blend. `lut` gives the value of each
// palette index (null: the index itself, for a picture that keeps the palette), written
// as its low `bytes_per_pixel` bytes (1 to 4), little-endian. The block's k rows start
// at `dst`, `pitch` bytes apart; what lies beyond `width` pixels or `rows` rows (a
// picture smaller than 640k x 480k) is left out.
void widen_row(const std::uint8_t* src, int k, const std::uint32_t* lut, int bytes_per_pixel,
               std::uint8_t* dst, std::ptrdiff_t pitch, int width, int rows);

}  // namespace core
