// The hold clock: elapsed time of a hold from seconds_now readings, with the
// midnight-restart detector, turned into tenths of a second.
#include "hold_clock.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "platform.h"

double hold_start = 0.0;
std::int32_t day_count = 0;
std::int32_t late_in_day = 0;

// The exact product below relies on IEEE doubles evaluated as doubles.
static_assert(std::numeric_limits<double>::is_iec559, "the hold clock needs IEEE doubles");
#if !defined(FLT_EVAL_METHOD) || (FLT_EVAL_METHOD != 0 && FLT_EVAL_METHOD != 1)
#error "the hold clock needs doubles evaluated in double precision (FLT_EVAL_METHOD 0 or 1)"
#endif

namespace {

// day_count x 86400 as a 32-bit product. Done in unsigned arithmetic so that a count
// large enough to overflow wraps as two's complement instead of being undefined.
std::int32_t day_offset_seconds(std::int32_t days) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(days) *
                                   static_cast<std::uint32_t>(SECONDS_PER_DAY));
}

}  // namespace

std::int32_t tenths_from_seconds(double elapsed_seconds) {
  constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
  constexpr auto highest = std::numeric_limits<std::int32_t>::max();
  if (std::isnan(elapsed_seconds)) return highest;  // converting it would be undefined
  // 10 x e exactly, as the unevaluated sum s + t of two doubles: 8 e and 2 e are exact
  // (powers of two), and Knuth's two-sum gives their sum's rounding error. This needs
  // only IEEE doubles rounded to nearest, with no extended precision and no fused
  // multiply-add (the build turns contraction off), so every compiler and system
  // gives the same result.
  const double a = 8.0 * elapsed_seconds, b = 2.0 * elapsed_seconds;
  const double s = a + b;
  if (!(s < 4294967296.0)) return highest;  // far beyond the range, or infinite
  if (!(s > -4294967296.0)) return lowest;
  const double bv = s - a;
  const double t = (a - (s - bv)) + (b - bv);
  // Round s + t to the nearest integer, halves to even. nearbyint rounds s so (in the
  // default rounding mode); s - n is exact here, and t is below half a unit of s, so
  // only a tie of s can be undone by t, toward the side t lies on.
  double n = std::nearbyint(s);
  const double d = s - n;
  if (d == 0.5 && t > 0.0)
    n += 1.0;
  else if (d == -0.5 && t < 0.0)
    n -= 1.0;
  if (n < static_cast<double>(lowest)) return lowest;
  if (n > static_cast<double>(highest)) return highest;
  return static_cast<std::int32_t>(n);
}

std::int32_t hold_score() {
  const double t = seconds_now();
  if (t > LATE_IN_DAY_SECONDS) {
    if (late_in_day == 0) late_in_day = 1;
  } else if (late_in_day == 1 && t < EARLY_IN_DAY_SECONDS) {
    // Wraps like the product below rather than overflowing.
    day_count = static_cast<std::int32_t>(static_cast<std::uint32_t>(day_count) + 1u);
    late_in_day = 0;
  }
  const double elapsed = (static_cast<double>(day_offset_seconds(day_count)) - hold_start) + t;
  return tenths_from_seconds(elapsed);
}
