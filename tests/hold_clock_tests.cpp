// Tests of the hold clock: sequences of clock readings on the headless backend's
// virtual clock, with the score and the restart detector's state after each one.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "headless.h"
#include "hold_clock.h"

namespace {

double just_above(double x) { return std::nextafter(x, std::numeric_limits<double>::infinity()); }
double just_below(double x) { return std::nextafter(x, -std::numeric_limits<double>::infinity()); }

struct Reading {
  double t;            // what seconds_now gives
  std::int32_t score;  // hold_score's result
  std::int32_t day_count_after;
  std::int32_t late_in_day_after;
};

struct Case {
  const char* name;
  double hold_start;
  std::int32_t day_count;
  std::int32_t late_in_day;
  std::vector<Reading> readings;
};

class HoldClock : public ::testing::Test {
 protected:
  void SetUp() override { headless::reset(); }

  static void run(const Case& c) {
    SCOPED_TRACE(c.name);
    hold_start = c.hold_start;
    day_count = c.day_count;
    late_in_day = c.late_in_day;
    for (std::size_t i = 0; i < c.readings.size(); ++i) {
      const Reading& r = c.readings[i];
      SCOPED_TRACE(::testing::Message() << "reading " << i << " at t = " << r.t);
      headless::set_clock(r.t);
      EXPECT_EQ(hold_score(), r.score);
      EXPECT_EQ(day_count, r.day_count_after);
      EXPECT_EQ(late_in_day, r.late_in_day_after);
      EXPECT_EQ(hold_start, c.hold_start) << "hold_score must not move the start";
    }
  }
};

TEST_F(HoldClock, ScoresTenthsRoundedHalfToEven) {
  // clang-format off
  const Case cases[] = {
      {"plain hold", 1000.0, 0, 0,
       {{1000.0, 0, 0, 0}, {1000.25, 2, 0, 0}, {1000.5, 5, 0, 0}, {1000.75, 8, 0, 0},
        {1001.25, 12, 0, 0}, {1001.75, 18, 0, 0}, {1004.5, 45, 0, 0}, {1100.0, 1000, 0, 0}}},
      {"a clock that went back without a restart scores negative", 1000.0, 0, 0,
       {{999.0, -10, 0, 0}, {999.75, -2, 0, 0}, {999.25, -8, 0, 0}}},
  };
  // clang-format on
  for (const auto& c : cases) run(c);
}

TEST_F(HoldClock, DetectsAClockRestartAtMidnight) {
  // clang-format off
  const Case cases[] = {
      {"exactly 84600.0 does not arm", 84000.0, 0, 0,
       {{84600.0, 6000, 0, 0}, {1000.0, -830000, 0, 0}}},
      {"just above 84600.0 arms", 84000.0, 0, 0,
       {{just_above(84600.0), 6000, 0, 1}, {1000.0, 34000, 1, 0}}},
      {"exactly 1800.0 after arming does not count", 84000.0, 0, 0,
       {{86000.0, 20000, 0, 1}, {1800.0, -822000, 0, 1}, {just_below(1800.0), 42000, 1, 0}}},
      {"readings between the thresholds keep it armed", 84000.0, 0, 0,
       {{84700.0, 7000, 0, 1}, {50000.0, -340000, 0, 1}, {1800.0, -822000, 0, 1},
        {84600.0, 6000, 0, 1}, {100.0, 25000, 1, 0}}},
      {"more late readings while armed change nothing", 84000.0, 0, 0,
       {{85000.0, 10000, 0, 1}, {86399.0, 23990, 0, 1}, {86399.5, 23995, 0, 1}, {0.5, 24005, 1, 0}}},
      {"a restart is counted once", 86000.0, 0, 0,
       {{86300.0, 3000, 0, 1}, {10.0, 4100, 1, 0}, {20.0, 4200, 1, 0}, {5.0, 4050, 1, 0},
        {1799.0, 21990, 1, 0}}},
      {"a second midnight counts a second day", 86000.0, 0, 0,
       {{86300.0, 3000, 0, 1}, {10.0, 4100, 1, 0}, {86000.0, 864000, 1, 1}, {0.25, 868002, 2, 0}}},
      {"an early reading that was never armed counts nothing", 100.0, 0, 0,
       {{500.0, 4000, 0, 0}, {1700.0, 16000, 0, 0}}},
      {"the detector state is taken as it stands", 86300.0, 3, 1,
       {{10.0, 2593100, 4, 0}}},
  };
  // clang-format on
  for (const auto& c : cases) run(c);
}

// Values the arithmetic allows but a plain C++ conversion or product would not.
TEST_F(HoldClock, GivesDefinedResultsOutsideThe32BitRange) {
  constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
  // clang-format off
  const Case cases[] = {
      // Where the score's range ends is TenthsFromSeconds's table; these show that the
      // hold's elapsed time reaches it.
      {"far above the range saturates", 0.0, 0, 0, {{1e12, hi, 0, 1}}},
      {"far below the range saturates", 1e12, 0, 0, {{0.0, lo, 0, 0}}},
      // 24856 x 86400 = 2147558400 wraps to -2147408896; a hold_start just below it
      // leaves an elapsed time of 0.5 s only if the product wrapped.
      {"day_count x 86400 wraps as a 32-bit product", -2147408896.0, 24856, 0,
       {{0.5, 5, 24856, 0}}},
      {"without the offset the wrapped product saturates low", 0.0, 24856, 0,
       {{1000.0, lo, 24856, 0}}},
      // Counting past the top wraps the count too; 2^31 x 86400 is 0 modulo 2^32.
      {"the restart count wraps", 100.0, std::numeric_limits<std::int32_t>::max(), 1,
       {{150.0, 500, lo, 0}}},
  };
  // clang-format on
  for (const auto& c : cases) run(c);
}

TEST(TenthsFromSeconds, RoundsOnceAndSaturates) {
  constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
  struct Row {
    double seconds;
    std::int32_t tenths;
    // clang-format off
  } const rows[] = {
      // 0.05 is stored a little above 1/20 and 0.15 a little below 3/20: the product
      // formed in extended precision keeps that, where a double product would round
      // to exactly 0.5 or 1.5 and then to 0 and 2.
      {0.0, 0},     {-0.0, 0},   {0.04, 0},   {0.05, 1},          {0.25, 2},
      {0.75, 8},    {-0.25, -2}, {-0.75, -8}, {0.15, 1},          {1.05, 11},
      {0.35, 3},    {0.45, 5},
      {214748364.7, hi},         {214748364.75, hi},              {-214748364.8, lo},
      {-214748364.85, lo},       {std::numeric_limits<double>::infinity(), hi},
      {-std::numeric_limits<double>::infinity(), lo},
      {std::numeric_limits<double>::quiet_NaN(), hi},
  };
  // clang-format on
  for (const auto& r : rows)
    EXPECT_EQ(tenths_from_seconds(r.seconds), r.tenths) << "seconds " << r.seconds;
}

// Against the x87 extended type where the compiler has it: 10 x a double is exact in
// its 64-bit mantissa, so rounding that product once is an independent reference.
// Most of the values sit on or next to a half tenth, where a double product errs.
TEST(TenthsFromSeconds, MatchesAnExactExtendedPrecisionReference) {
  if constexpr (std::numeric_limits<long double>::digits < 64) {
    GTEST_SKIP() << "long double here has no 64-bit mantissa to serve as a reference";
  } else {
    auto reference = [](double e) {
      const long double r = std::nearbyint(10.0L * static_cast<long double>(e));
      if (r < -2147483648.0L) return std::numeric_limits<std::int32_t>::min();
      if (r > 2147483647.0L) return std::numeric_limits<std::int32_t>::max();
      return static_cast<std::int32_t>(r);
    };
    std::mt19937_64 rng(2026);
    std::uniform_real_distribution<double> seconds(-3e8, 3e8);
    std::uniform_int_distribution<std::int64_t> tenths(-3000000000LL, 3000000000LL);
    for (int i = 0; i < 200000; ++i) {
      double e;
      switch (i % 4) {
        case 0: e = seconds(rng); break;
        case 1: e = (static_cast<double>(tenths(rng)) + 0.5) / 10.0; break;  // near a tie
        case 2: e = std::nextafter((static_cast<double>(tenths(rng)) + 0.5) / 10.0, 1e300); break;
        default: e = static_cast<double>(tenths(rng) % 100000) / 20.0; break;  // small halves
      }
      ASSERT_EQ(tenths_from_seconds(e), reference(e)) << std::hexfloat << e;
    }
  }
}

}  // namespace
