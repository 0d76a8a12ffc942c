// The hold clock: elapsed time of a hold from seconds_now readings, with the
// midnight-restart detector, turned into tenths of a second.
#include "hold_clock.h"

#include <cmath>
#include <limits>

#include "platform.h"

double hold_start = 0.0;
std::int32_t day_count = 0;
std::int32_t late_in_day = 0;

namespace {

// day_count x 86400 as a 32-bit product. Done in unsigned arithmetic so that a count
// large enough to overflow wraps as two's complement instead of being undefined.
std::int32_t day_offset_seconds(std::int32_t days) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(days) *
                                   static_cast<std::uint32_t>(SECONDS_PER_DAY));
}

}  // namespace

std::int32_t tenths_from_seconds(double elapsed_seconds) {
  // long double is the x87 80-bit type on x86-64: 10 x a double is exact in its
  // 64-bit mantissa, so the only rounding is the one to the integer. nearbyint uses
  // the default rounding mode, round to nearest with halves to even.
  const long double tenths = std::nearbyint(10.0L * static_cast<long double>(elapsed_seconds));
  constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
  constexpr auto highest = std::numeric_limits<std::int32_t>::max();
  if (tenths < static_cast<long double>(lowest)) return lowest;
  // Written so that NaN lands here too: converting it would be undefined.
  if (!(tenths <= static_cast<long double>(highest))) return highest;
  return static_cast<std::int32_t>(tenths);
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
