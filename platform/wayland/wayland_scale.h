// The scale k at which the Wayland backend shows the screen, every pixel a k x k block
// of physical pixels, and the window's size in the compositor's units: pure functions,
// so that tests reach them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "scale.h"

namespace wayland_scale {

// Beyond this a compositor's scale is taken for garbage.
constexpr int MAX_SCALE = core::MAX_SCALE;

struct Output {
  int scale;     // wl_output.scale
  bool entered;  // the window is on it
};

// Without fractional scaling: the largest scale among the outputs the window is on, or
// before it is on any, among all of them (so that the first picture is already sharp).
inline int from_outputs(std::span<const Output> outputs) {
  const bool any_entered =
      std::any_of(outputs.begin(), outputs.end(), [](const Output& o) { return o.entered; });
  int k = 1;
  for (const Output& o : outputs)
    if (o.entered || !any_entered) k = std::max(k, o.scale);
  return std::clamp(k, 1, MAX_SCALE);
}

// With fractional scaling (wp_fractional_scale_v1 gives the scale in 120ths): the rule
// of every desktop (core/scale.h), the scale rounded to the nearest whole number,
// halves up (1.5 gives 2), at least 1.
inline int from_fraction(std::uint32_t scale_120) {
  return core::scale_from_dpi(scale_120 * 96.0 / 120.0);
}

// The window's width or height in the compositor's units for a buffer of size * k
// pixels: size itself without fractional scaling; with it, the size that the scale maps
// back onto size * k physical pixels, rounded (exact where the compositor rounds the
// same way).
inline int logical_size(int size, int k, std::uint32_t scale_120, bool fractional) {
  if (!fractional || scale_120 == 0) return size;
  return static_cast<int>(std::lround(static_cast<double>(size) * k * 120.0 / scale_120));
}

}  // namespace wayland_scale
