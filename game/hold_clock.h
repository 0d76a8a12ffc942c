// The hold clock: turns the time Space has been held into a score in tenths of a
// second, carrying a hold across a clock that restarts at midnight.
#pragma once

#include <cstdint>

// The hold clock's state. The main loop sets hold_start when a hold begins and
// clears day_count and late_in_day at the top of every pass; hold_score is the only
// other operation that touches them.
extern double hold_start;         // seconds_now reading taken when the hold began
extern std::int32_t day_count;    // clock restarts counted during the running hold
extern std::int32_t late_in_day;  // 1 once a reading above 84600 s was seen since the last restart

// Readings above this (23.5 hours) arm the restart detector.
inline constexpr double LATE_IN_DAY_SECONDS = 84600.0;
// Once armed, the first reading below this (half an hour) counts as one restart.
inline constexpr double EARLY_IN_DAY_SECONDS = 1800.0;
// A restart adds one day to the elapsed time.
inline constexpr std::int32_t SECONDS_PER_DAY = 86400;

// The score of the running hold now: reads seconds_now once, updates the restart
// detector, and gives 10 x elapsed seconds rounded to the nearest integer (halves to
// even), with the product formed exactly and rounded once. Scores
// outside the 32-bit range saturate to its ends. Only meaningful after hold_start
// has been set.
std::int32_t hold_score();

// 10 x elapsed_seconds formed exactly (without relying on a long double type) and
// rounded once to the nearest integer with halves to even and saturated to the 32-bit range (NaN
// gives the top of the range).
std::int32_t tenths_from_seconds(double elapsed_seconds);
