// The draw-string interpreter: reads the pen commands of a draw string and draws
// them on the screen through the platform, keeping PenState between runs.
//
// Floating point: every stored value is rounded to single precision, all arithmetic
// that combines them is done in double, and cos/sin are the double functions of the
// single-precision angle. The build turns off fused multiply-add so that these
// results do not depend on the compiler.
#include "draw_string.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>

namespace {

constexpr double QUARTER_PI = 0.7853981633974483;  // one eighth turn
constexpr double HALF_PI = 1.5707963267948966;     // one quarter turn ("A")
constexpr double PI = 3.141592653589793;           // reverses a negative stroke
constexpr double RADIANS_PER_DEGREE = 0.017453292519943295;
constexpr float SQRT2_SINGLE = 1.41421354f;  // diagonal strokes are this much longer

float single(double v) { return static_cast<float>(v); }

// Truncation toward zero that saturates to the int range (NaN gives 0), so that
// no float value leads to an undefined conversion.
int truncate_to_int(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483649.0) return std::numeric_limits<int>::min();
  if (v >= 2147483648.0) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

std::map<std::int32_t, std::string>& registry() {
  static std::map<std::int32_t, std::string> strings;
  return strings;
}

// ---- Strokes -------------------------------------------------------------------
//
// A stroke sets the pixel under (x, y), then steps x += cos θ, y -= sin θ (each
// rounded to single precision) `steps` times, setting the pixel after each step.
// Short strokes are stepped one by one. A long one, which may run far off the
// screen for billions of steps, is fast-forwarded wherever no pixel it sets can be
// on the screen, in a way that gives exactly the point that stepping would give.
//
// Why that is exact: each coordinate follows its own iteration v -> single(v + c)
// with a fixed double c. While v and v + c stay strictly inside one binade of
// floats (same sign, same exponent), rounding v + c to double and then to single
// adds the same multiple of the float spacing at every step; the one exception,
// c falling exactly half-way between two multiples, depends on whether v's
// mantissa is even, and every result of such a step is even, so from an even
// mantissa on the increment is fixed too. Within such a run the positions are
// v + j * d exactly, so whole runs can be skipped, and a coordinate whose step
// leaves it unchanged stays unchanged for good.

constexpr std::int64_t PLAIN_STROKE_STEPS = 4096;  // at most this long: step one by one
constexpr std::int64_t UNBOUNDED = std::numeric_limits<std::int64_t>::max();

float step_once(float v, double c) { return single(static_cast<double>(v) + c); }

// The number of steps from v, at most `limit`, that each add exactly `delta` (so the
// positions are v + j * delta); 0 when the next step has to be taken on its own, and
// UNBOUNDED when v never changes again.
std::int64_t uniform_run(float v, double c, std::int64_t limit, double& delta) {
  const float next = step_once(v, c);
  delta = static_cast<double>(next) - static_cast<double>(v);
  if (next == v) return UNBOUNDED;
  const double dv = v;
  if (!(std::fabs(dv) >= 0x1p-100)) return 0;  // zero, or too close to it to bother
  int exponent = 0;
  std::frexp(dv, &exponent);  // |v| in [2^(exponent-1), 2^exponent)
  const double low = std::ldexp(1.0, exponent - 1);
  const double high = std::ldexp(1.0, exponent);
  const double spacing = std::ldexp(1.0, exponent - 24);  // float spacing in this binade
  const bool positive = dv > 0;
  // A step from z is uniform when z and the exact sum z + c lie strictly inside v's
  // binade. The binade edges are doubles and rounding is monotone, so a rounded sum
  // strictly inside proves that the exact one is.
  auto uniform_from = [&](double z) {
    const double sum = z + c;
    return (z > 0) == positive && (sum > 0) == positive && std::fabs(z) > low &&
           std::fabs(z) < high && std::fabs(sum) > low && std::fabs(sum) < high;
  };
  if (!uniform_from(dv)) return 0;
  // The double sum is v plus c rounded to the double grid of this binade; exactly
  // half-way between two float spacings, the result depends on v's parity.
  const double in_spacings = ((dv + c) - dv) / spacing;
  if (in_spacings - std::floor(in_spacings) == 0.5 &&
      std::fmod(std::fabs(dv) / spacing, 2.0) != 0.0)
    return 0;
  // The uniform positions v + j * delta form one run of j from 0: find its end.
  std::int64_t good = 0, bad = limit;  // uniform_from holds at `good`; `bad` is past the end
  for (std::int64_t stride = 1; good + stride < limit; stride *= 2) {
    if (!uniform_from(dv + static_cast<double>(good + stride) * delta)) {
      bad = good + stride;
      break;
    }
    good += stride;
  }
  while (bad - good > 1) {
    const std::int64_t mid = good + (bad - good) / 2;
    if (uniform_from(dv + static_cast<double>(mid) * delta))
      good = mid;
    else
      bad = mid;
  }
  return bad;
}

// The steps j in [0, count) at which v + j * d may lie in [lo, hi], widened so that
// rounding in this test never drops one; empty when first > last.
void steps_within(double v, double d, double lo, double hi, std::int64_t count, std::int64_t& first,
                  std::int64_t& last) {
  first = 0;
  last = count - 1;
  if (d == 0) {
    if (v < lo || v > hi) last = -1;
    return;
  }
  double a = (lo - v) / d, b = (hi - v) / d;
  if (a > b) std::swap(a, b);
  a = std::floor(a) - 2;
  b = std::ceil(b) + 2;
  if (a > static_cast<double>(first))
    first = a >= static_cast<double>(count) ? count : static_cast<std::int64_t>(a);
  if (b < static_cast<double>(last)) last = b < 0 ? -1 : static_cast<std::int64_t>(b);
}

struct Point {
  float x, y;
};

// [holder] Draws a stroke of `steps` steps from (x, y) with the step (cx, cy) and
// gives its end point. Pixels are set only when `draw`, only inside the clip.
Point run_stroke(Point p, double cx, double cy, std::int64_t steps, bool draw, int colour) {
  auto plot = [&](Point q) {
    const int px = truncate_to_int(q.x), py = truncate_to_int(q.y);
    if (in_clip(px, py)) set_pixel(px, py, colour);
  };
  if (steps <= PLAIN_STROKE_STEPS) {
    for (std::int64_t i = 0;; ++i) {
      if (draw) plot(p);
      if (i == steps) return p;
      p = {step_once(p.x, cx), step_once(p.y, cy)};
    }
  }
  // A point whose truncation lies in the clip is less than one pixel outside it; this
  // box adds one pixel more, and no pixel of the stroke outside it can be in the clip.
  const ClipRegion clip = clip_region();
  const double box_x0 = clip.x0 - 2.0, box_x1 = clip.x1 + 2.0;
  const double box_y0 = clip.y0 - 2.0, box_y1 = clip.y1 + 2.0;
  auto near = [&](Point q) {
    return q.x >= box_x0 && q.x <= box_x1 && q.y >= box_y0 && q.y <= box_y1;
  };
  std::int64_t i = 0;  // the pixel at step i is the next one to set
  for (;;) {
    if (draw && near(p)) {
      plot(p);
      if (i == steps) return p;
      p = {step_once(p.x, cx), step_once(p.y, cy)};
      ++i;
      continue;
    }
    if (i == steps) return p;
    const std::int64_t left = steps - i;
    double dx = 0, dy = 0;
    const std::int64_t run_x = uniform_run(p.x, cx, left, dx);
    const std::int64_t run_y = uniform_run(p.y, cy, left, dy);
    if (run_x == UNBOUNDED && run_y == UNBOUNDED) return p;  // stands still off the box
    std::int64_t jump = std::min({run_x, run_y, left});
    if (draw && jump > 0) {
      // Stop short of where the stroke may enter the box.
      std::int64_t fx, lx, fy, ly;
      steps_within(p.x, dx, box_x0, box_x1, jump, fx, lx);
      steps_within(p.y, dy, box_y0, box_y1, jump, fy, ly);
      const std::int64_t enter = std::max(fx, fy), leave = std::min(lx, ly);
      if (enter <= leave) jump = std::max<std::int64_t>(enter - 1, 0);
    }
    if (jump == 0) {
      p = {step_once(p.x, cx), step_once(p.y, cy)};
      ++i;
      continue;
    }
    const double jx = static_cast<double>(p.x) + static_cast<double>(jump) * dx;
    const double jy = static_cast<double>(p.y) + static_cast<double>(jump) * dy;
    p = {single(jx), single(jy)};
    assert(static_cast<double>(p.x) == jx && static_cast<double>(p.y) == jy);
    i += jump;
  }
}

// ---- Reading the text ----------------------------------------------------------

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {
    const auto zero = text_.find('\0');
    if (zero != std::string_view::npos) text_ = text_.substr(0, zero);
  }
  bool at_end() const { return cursor_ >= text_.size(); }
  // The character at the cursor plus `ahead`, upper-cased (ASCII only); 0 past the end.
  char peek(std::size_t ahead = 0) const {
    const std::size_t at = cursor_ + ahead;
    if (at >= text_.size()) return '\0';
    const char ch = text_[at];
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
  }
  void skip(std::size_t n = 1) { cursor_ = std::min(cursor_ + n, text_.size()); }

  // Blanks and tabs, an optional "-" with an optional "+" after it (or a "+" alone),
  // blanks and tabs, then decimal digits. False when there is no digit; the cursor
  // then stays behind what was read. The value wraps modulo 2^32 instead of
  // overflowing.
  bool read_number(std::int32_t& value) {
    skip_blanks();
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      skip();
      if (peek() == '+') skip();
    } else if (peek() == '+') {
      skip();
    }
    skip_blanks();
    if (!is_digit(peek())) return false;
    std::uint32_t v = 0;
    while (is_digit(peek())) {
      v = v * 10u + static_cast<std::uint32_t>(peek() - '0');
      skip();
    }
    if (negative) v = 0u - v;
    value = static_cast<std::int32_t>(v);  // modulo 2^32, as C++20 defines it
    return true;
  }

 private:
  static bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }
  void skip_blanks() {
    while (peek() == ' ' || peek() == '\t') skip();
  }

  std::string_view text_;
  std::size_t cursor_ = 0;
};

// ---- A run -----------------------------------------------------------------------

// The state of one run, dropped when it ends.
struct Run {
  float cur_x = 0, cur_y = 0;  // the working position, kept at a pixel centre
  bool no_draw = false;
  bool no_move = false;
  float turn = 0;  // direction of the pending movement command
  float length_factor = 1;
  std::int32_t count = 0;  // units of the pending movement; 0 when none

  void clear_pending() {
    turn = 0;
    length_factor = 1;
    count = 0;
    no_draw = no_move = false;
  }
};

float snap(double v) { return single(std::floor(v) + 0.5); }

// [holder] The stroke of the pending movement command.
void draw_pending(Run& run) {
  const PenState& ps = pen_state();
  std::int64_t steps =
      truncate_to_int(static_cast<double>(run.length_factor) * ps.scale * run.count + 0.5);
  if (steps < 0) {
    run.turn = single(static_cast<double>(run.turn) + PI);
    steps = -steps;
  }
  const float theta = single(static_cast<double>(run.turn) + ps.angle);
  const double c = std::cos(static_cast<double>(theta));
  const double s = std::sin(static_cast<double>(theta));
  const Point end =
      run_stroke({run.cur_x, run.cur_y}, c, -s, steps, !run.no_draw, foreground_color());
  if (!run.no_move) {
    run.cur_x = snap(end.x);
    run.cur_y = snap(end.y);
  }
  run.clear_pending();
}

int eighth_turns(char letter) {
  switch (letter) {
    case 'R': return 0;
    case 'E': return 1;
    case 'U': return 2;
    case 'H': return 3;
    case 'L': return 4;
    case 'G': return 5;
    case 'D': return 6;
    case 'F': return 7;
    default: return -1;
  }
}

RunResult run_at_depth(std::string_view text, int depth);

// Carries out the commands of one run with the screen lock held by `lock`.
RunResult execute(Reader& in, std::unique_lock<ScreenLock>& lock, int depth) {
  Run run;
  const PenPosition pen = get_pen();
  run.cur_x = single(static_cast<double>(pen.x) + 0.5);
  run.cur_y = single(static_cast<double>(pen.y) + 0.5);
  PenState& ps = pen_state();
  std::int32_t n = 0;

  while (!in.at_end()) {
    const char ch = in.peek();
    if (const int k = eighth_turns(ch); k >= 0) {
      for (int i = 0; i < k; ++i) run.turn = single(static_cast<double>(run.turn) + QUARTER_PI);
      if (k % 2 == 1) run.length_factor = SQRT2_SINGLE;
      in.skip();
      run.count = in.read_number(n) ? n : 1;
    } else {
      switch (ch) {
        case 'M': {
          bool relative = in.peek(1) == '+';
          std::int32_t x = 0, y = 0;
          in.skip();
          if (!in.read_number(x)) return RunResult::EndedEarly;
          if (in.peek() != ',') return RunResult::EndedEarly;
          in.skip();
          if (!in.read_number(y)) return RunResult::EndedEarly;
          relative = relative || x < 0 || y < 0;
          float end_x, end_y;
          if (relative) {
            const double c = single(std::cos(static_cast<double>(ps.angle)));
            const double s = single(std::sin(static_cast<double>(ps.angle)));
            end_x = single(run.cur_x + ps.scale * (x * c + y * s));
            end_y = single(run.cur_y + ps.scale * (y * c - x * s));
          } else {
            end_x = single(x + 0.5);
            end_y = single(y + 0.5);
          }
          if (!run.no_draw) {
            const int colour = foreground_color();
            lock.unlock();
            draw_line(static_cast<float>(truncate_to_int(run.cur_x)),
                      static_cast<float>(truncate_to_int(run.cur_y)),
                      static_cast<float>(truncate_to_int(end_x)),
                      static_cast<float>(truncate_to_int(end_y)), colour);
            lock.lock();
          }
          if (!run.no_move) {
            run.cur_x = snap(end_x);
            run.cur_y = snap(end_y);
          }
          run.no_draw = run.no_move = false;
          break;
        }
        case 'B':
          in.skip();
          run.no_draw = true;
          break;
        case 'N':
          in.skip();
          run.no_move = true;
          break;
        case 'C':
          in.skip();
          if (!in.read_number(n)) return RunResult::EndedEarly;
          set_foreground_color(n);
          break;
        case 'S':
          in.skip();
          if (!in.read_number(n)) return RunResult::EndedEarly;
          ps.scale = single(n * 0.25);
          break;
        case 'A':
          in.skip();
          if (!in.read_number(n)) return RunResult::EndedEarly;
          ps.angle = single((n & 3) * HALF_PI);
          break;
        case 'T':
          if (in.peek(1) != 'A') return RunResult::EndedEarly;
          in.skip(2);
          if (!in.read_number(n)) return RunResult::EndedEarly;
          ps.angle = single(n * RADIANS_PER_DEGREE);
          break;
        case 'P': {
          std::int32_t fill = 0;
          in.skip();
          if (!in.read_number(fill)) return RunResult::EndedEarly;
          std::int32_t border = fill;
          if (in.peek() == ',') {
            in.skip();
            if (!in.read_number(border)) return RunResult::EndedEarly;
          }
          lock.unlock();
          flood_fill(run.cur_x, run.cur_y, reduce_color(fill), reduce_color(border));
          lock.lock();
          break;
        }
        case 'X': {
          in.skip();
          if (!in.read_number(n)) return RunResult::EndedEarly;
          const auto found = registry().find(n);
          if (found == registry().end() || depth >= MAX_DRAW_STRING_DEPTH)
            return RunResult::EndedEarly;
          lock.unlock();
          // Whatever becomes of the nested run, this one goes on.
          (void)run_at_depth(found->second, depth + 1);
          lock.lock();
          break;
        }
        default: in.skip(); break;
      }
    }
    if (run.count != 0) draw_pending(run);
  }
  set_pen(std::floor(run.cur_x), std::floor(run.cur_y));
  return RunResult::Completed;
}

RunResult run_at_depth(std::string_view text, int depth) {
  if (!screen_is_open()) return RunResult::NoScreen;
  std::unique_lock<ScreenLock> lock(screen_lock());
  Reader in(text);
  return execute(in, lock, depth);
}

}  // namespace

PenState& pen_state() {
  static PenState state;
  return state;
}

RunResult run_draw_string(std::string_view text, Surface* target) {
  if (!screen_is_open()) return RunResult::NoScreen;
  if (target != nullptr) return RunResult::Unsupported;
  return run_at_depth(text, 0);
}

void register_draw_string(std::int32_t number, std::string text) {
  registry()[number] = std::move(text);
}

void clear_draw_strings() { registry().clear(); }
