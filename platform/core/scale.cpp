// The scale rule shared by the desktop backends (see scale.h).
#include "scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform.h"

namespace core {

namespace {

int clamp_scale(int k) { return k < 1 ? 1 : (k > MAX_SCALE ? MAX_SCALE : k); }

// Moves [start, start + size) into [lo, lo + room) when it fits there.
int into(int start, int size, int lo, int room) {
  // A span larger than the room keeps its start, as does one whose room is unknown. Otherwise the
  // near edge is tested first, then the far one: start 700, size 640 in 0..1280 would end at 1340,
  // so it moves back to 640.
  if (room <= 0 || size > room) return start;
  if (start < lo) return lo;
  if (start + size > lo + room) return lo + room - size;
  return start;
}

}  // namespace

int scale_from_dpi(double dpi) {
  if (!std::isfinite(dpi) || dpi <= 0) return 1;
  const double k = std::floor(dpi / 96.0 + 0.5);  // halves up
  // Compared while still a double, because converting a value beyond int's range is undefined.
  if (k >= MAX_SCALE) return MAX_SCALE;
  return clamp_scale(static_cast<int>(k));
}

int scale_to_fit(int wanted, int frame_w, int frame_h, int area_w, int area_h) {
  int k = clamp_scale(wanted);
  if (area_w <= 0 || area_h <= 0) return k;
  // Both directions must fit at the same k: wanted 2 with no frame in 1280 x 900 fails on height
  // (960 > 900) and gives 1.
  while (k > 1 && (SCREEN_WIDTH * k + frame_w > area_w || SCREEN_HEIGHT * k + frame_h > area_h))
    --k;
  return k;
}

Rect work_area_on(const Rect& monitor, const Rect& desktop_area) {
  if (desktop_area.w <= 0 || desktop_area.h <= 0) return monitor;
  const int x0 = std::max(monitor.x, desktop_area.x), y0 = std::max(monitor.y, desktop_area.y);
  const int x1 = std::min(monitor.x + monitor.w, desktop_area.x + desktop_area.w);
  const int y1 = std::min(monitor.y + monitor.h, desktop_area.y + desktop_area.h);
  // Rectangles that merely touch at an edge share no pixels and count as apart.
  if (x1 <= x0 || y1 <= y0) return monitor;
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect placed_in_area(const Rect& area, int w, int h, const Frame& frame) {
  // One axis: the client area's start for a size and the frame's two sides on it.
  auto place = [](int lo, int room, int size, int before, int after) {
    const int framed = before + size + after;
    if (framed <= room) return lo + (room - framed) / 2 + before;
    // With room 500, size 480 and a near side of 30, the client area starts 20 in and ends exactly
    // at the far edge. A size above the room gives 0. The inner max keeps clamp's upper bound from
    // falling below its lower one.
    return lo + std::clamp(room - size, 0, std::max(before, 0));
  };
  return {place(area.x, area.w, w, frame.left, frame.right),
          place(area.y, area.h, h, frame.top, frame.bottom), w, h};
}

Rect resized_around_centre(const Rect& old, int w, int h, const Rect& area) {
  Rect r{old.x + (old.w - w) / 2, old.y + (old.h - h) / 2, w, h};
  r.x = into(r.x, w, area.x, area.w);
  r.y = into(r.y, h, area.y, area.h);
  return r;
}

void widen_row(const std::uint8_t* src, int k, const std::uint32_t* lut, int bytes_per_pixel,
               std::uint8_t* dst, std::ptrdiff_t pitch, int width, int rows) {
  // Capping at the widened size keeps x / k below SCREEN_WIDTH, so src is never read past its row.
  width = std::min(width, SCREEN_WIDTH * k);
  rows = std::min(rows, k);
  if (width <= 0 || rows <= 0) return;
  auto value = [&](int x) { return lut ? lut[src[x]] : std::uint32_t{src[x]}; };
  // The word writes need dst aligned for 32 bits.
  if (bytes_per_pixel == 4) {
    // The common case, a 32-bit picture: whole words.
    auto* out = reinterpret_cast<std::uint32_t*>(dst);
    if (k == 1) {
      for (int x = 0; x < width; ++x) out[x] = value(x);
    } else {
      for (int x = 0; x < width; ++x) out[x] = value(x / k);
    }
  } else if (bytes_per_pixel == 1) {
    for (int x = 0; x < width; ++x) dst[x] = static_cast<std::uint8_t>(value(x / k));
  } else {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = value(x / k);
      std::memcpy(dst + static_cast<std::ptrdiff_t>(x) * bytes_per_pixel, &v,
                  static_cast<std::size_t>(bytes_per_pixel));
    }
  }
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytes_per_pixel);
  // The finished first row is copied down without its padding, so bytes between width and pitch
  // stay untouched.
  for (int r = 1; r < rows; ++r) std::memcpy(dst + r * pitch, dst, bytes);
}

}  // namespace core
