// The screen: palette-index pixels, changed-row marks, pen, colours, clipping, and the
// drawing primitives (pixel, Bresenham line, box, flood fill).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core.h"
#include "input.h"

namespace core {

State& state() {
  static State s;
  return s;
}

void reset_state() {
  State& s = state();
  s.screen_open = false;
  std::memset(s.pixels, 0, sizeof s.pixels);
  std::memset(s.shown, 0, sizeof s.shown);
  std::fill(std::begin(s.marks), std::end(s.marks), false);
  s.pen = {0.0f, 0.0f};
  s.foreground = 15;
  s.background = 0;
  s.text_row = 1;
  s.text_column = 1;
  std::fill(std::begin(s.keys), std::end(s.keys), false);
  for (auto& e : s.buffer) e.clear();
  s.buffer_head = 0;
  s.buffer_count = 0;
  s.drew = false;
  s.last_draw_end = 0;
  s.last_present_forced = false;
  s.present_asked = false;
  reset_input();
}

void open_state() {
  reset_state();
  State& s = state();
  s.screen_open = true;
  // The window starts black, as the screen does, but nothing has been shown yet:
  // present every row once.
  std::fill(std::begin(s.marks), std::end(s.marks), true);
  std::memset(s.shown, 0xff, sizeof s.shown);
}

void mark_row(int y) {
  State& s = state();
  s.marks[y] = true;
  s.drew = true;
}

}  // namespace core

using core::state;

namespace {

// Rounds to the nearest whole number, halves away from zero, and saturates to the
// int range (NaN gives 0), so that no float value leads to undefined behaviour.
int round_coordinate(float v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(static_cast<double>(v));
  if (r >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (r <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(r);
}

// [holder] Writes one pixel known to be on the screen.
inline void put(int x, int y, std::uint8_t c) {
  core::State& s = state();
  if (s.pixels[y][x] != c) {
    s.pixels[y][x] = c;
    core::mark_row(y);
  }
}

// The pixels of a Bresenham line as a closed form, so that a segment can be clipped
// without changing which pixels it sets. With major extent M and minor extent m, the
// error term starts at 2m - M, and the minor coordinate has stepped
// floor((2 m i + M) / (2 M)) times before pixel i (ties step, as "term >= 0" does).
//
// Extents and indices are below 2^32 (the ends are ints), so m * i fits in 64 unsigned
// bits while 2 m i need not: the quotient is taken as floor(m i / M) plus the step
// that the remainder makes, which is exact in 64-bit arithmetic.
struct Line {
  long long major0, minor0;  // start on the major and minor axes
  long long smaj, smin;      // +1 or -1
  long long M, m;            // extents, 0 <= m <= M < 2^32
  bool x_major;
};

long long minor_steps(const Line& l, long long i) {
  if (l.M == 0) return 0;
  const auto M = static_cast<std::uint64_t>(l.M);
  const std::uint64_t p = static_cast<std::uint64_t>(l.m) * static_cast<std::uint64_t>(i);
  const std::uint64_t q = p / M, r = p % M;  // 2 r + M < 3 M < 2^34
  return static_cast<long long>(q + (2 * r + M) / (2 * M));
}

// The smallest i in [lo, hi] with minor coordinate offset >= k (minor_steps is
// non-decreasing in i); hi + 1 when there is none.
long long first_index_with_steps(const Line& l, long long k, long long lo, long long hi) {
  while (lo <= hi) {
    const long long mid = lo + (hi - lo) / 2;
    if (minor_steps(l, mid) >= k)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return lo;
}

void bresenham_clipped(int x1, int y1, int x2, int y2, std::uint8_t colour,
                       const ClipRegion& clip) {
  Line l{};
  const long long dx = static_cast<long long>(x2) - x1;
  const long long dy = static_cast<long long>(y2) - y1;
  l.x_major = std::llabs(dx) >= std::llabs(dy);
  if (l.x_major) {
    l.major0 = x1;
    l.minor0 = y1;
    l.M = std::llabs(dx);
    l.m = std::llabs(dy);
    l.smaj = dx < 0 ? -1 : 1;
    l.smin = dy < 0 ? -1 : 1;
  } else {
    l.major0 = y1;
    l.minor0 = x1;
    l.M = std::llabs(dy);
    l.m = std::llabs(dx);
    l.smaj = dy < 0 ? -1 : 1;
    l.smin = dx < 0 ? -1 : 1;
  }
  const long long maj_lo = l.x_major ? clip.x0 : clip.y0, maj_hi = l.x_major ? clip.x1 : clip.y1;
  const long long min_lo = l.x_major ? clip.y0 : clip.x0, min_hi = l.x_major ? clip.y1 : clip.x1;

  // Range of i for which the major coordinate is inside the clip.
  long long a, b;
  if (l.smaj > 0) {
    a = maj_lo - l.major0;
    b = maj_hi - l.major0;
  } else {
    a = l.major0 - maj_hi;
    b = l.major0 - maj_lo;
  }
  a = std::max(a, 0LL);
  b = std::min(b, l.M);
  if (a > b) return;
  // Narrow it to where the minor coordinate is inside too: offsets k with
  // minor0 + smin * k in [min_lo, min_hi].
  long long k_lo, k_hi;
  if (l.smin > 0) {
    k_lo = min_lo - l.minor0;
    k_hi = min_hi - l.minor0;
  } else {
    k_lo = l.minor0 - min_hi;
    k_hi = l.minor0 - min_lo;
  }
  if (k_hi < 0) return;
  const long long first = first_index_with_steps(l, std::max(k_lo, 0LL), a, b);
  const long long last = first_index_with_steps(l, k_hi + 1, a, b) - 1;
  if (first > last) return;

  long long s = minor_steps(l, first);
  // The term after pixel `first` was set, 2 m (first + 1) - M - 2 M s. It lies within
  // +-2M, though its parts reach 2^65 on long lines: m (first + 1) - M s is formed in
  // unsigned arithmetic, where the wrap-around cancels, and lies within -M/2 .. 3M/2.
  const std::uint64_t grown =
      static_cast<std::uint64_t>(l.m) * static_cast<std::uint64_t>(first + 1);
  const std::uint64_t taken = static_cast<std::uint64_t>(l.M) * static_cast<std::uint64_t>(s);
  const auto half_err = static_cast<long long>(grown - taken);  // modular since C++20
  long long err = 2 * half_err - l.M;
  long long maj = l.major0 + l.smaj * first;
  long long mnr = l.minor0 + l.smin * s;
  for (long long i = first;; ++i) {
    if (l.x_major)
      put(static_cast<int>(maj), static_cast<int>(mnr), colour);
    else
      put(static_cast<int>(mnr), static_cast<int>(maj), colour);
    if (i == last) break;
    if (err >= 0) {
      mnr += l.smin;
      err -= 2 * l.M;
    }
    err += 2 * l.m;
    maj += l.smaj;
  }
}

// [holder] Sets x0..x1 of row y from `fill`, a row of the fill colour, and marks the
// row when that changes a pixel. Mostly nothing changes (the game clears the key's
// box on every pass), and a whole-row comparison tells so many times faster than a
// byte loop.
void note_fill_row(int y, int x0, int x1, const std::uint8_t* fill) {
  std::uint8_t* row = state().pixels[y] + x0;
  const auto n = static_cast<std::size_t>(x1 - x0 + 1);
  if (!core::same_bytes(row, fill, n)) {
    std::memcpy(row, fill, n);
    core::mark_row(y);
  }
}

}  // namespace

std::mutex& core::screen_mutex() {
  static std::mutex m;
  return m;
}

void ScreenLock::lock() { core::screen_mutex().lock(); }
void ScreenLock::unlock() {
  // Only the program's thread goes through here (the refresh thread locks the
  // mutex itself), so a pixel change seen here is drawing that has just paused.
  core::State& s = state();
  if (s.drew) {
    s.drew = false;
    s.last_draw_end.store(core::Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  core::screen_mutex().unlock();
}

ScreenLock& screen_lock() {
  static ScreenLock lock;
  return lock;
}

// Written only by the program's thread (open_screen), so no lock is needed.
bool screen_is_open() { return state().screen_open; }

PenPosition get_pen() { return state().pen; }
void set_pen(float x, float y) { state().pen = {x, y}; }
int foreground_color() { return state().foreground; }
void set_foreground_color(int colour) { state().foreground = reduce_color(colour); }
int reduce_color(int n) { return n & 255; }
ClipRegion clip_region() { return {0, 0, SCREEN_WIDTH - 1, SCREEN_HEIGHT - 1}; }
bool in_clip(int x, int y) {
  const ClipRegion c = clip_region();
  return x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
}

void set_pixel(int x, int y, int colour) {
  if (!state().screen_open || x < 0 || y < 0 || x >= SCREEN_WIDTH || y >= SCREEN_HEIGHT) return;
  put(x, y, static_cast<std::uint8_t>(reduce_color(colour)));
}

void set_colors(int foreground, int background) {
  std::lock_guard lk(screen_lock());
  state().foreground = reduce_color(foreground);
  state().background = reduce_color(background);
}

void clear_screen() {
  std::lock_guard lk(screen_lock());
  core::State& s = state();
  if (!s.screen_open) return;
  std::uint8_t fill[SCREEN_WIDTH];
  std::memset(fill, s.background, sizeof fill);
  for (int y = 0; y < SCREEN_HEIGHT; ++y) note_fill_row(y, 0, SCREEN_WIDTH - 1, fill);
  s.text_row = 1;
  s.text_column = 1;
  s.pen = {SCREEN_WIDTH / 2.0f, SCREEN_HEIGHT / 2.0f};
}

void draw_line(float x1, float y1, float x2, float y2, int colour) {
  std::lock_guard lk(screen_lock());
  core::State& s = state();
  if (!s.screen_open) return;
  bresenham_clipped(round_coordinate(x1), round_coordinate(y1), round_coordinate(x2),
                    round_coordinate(y2), static_cast<std::uint8_t>(reduce_color(colour)),
                    clip_region());
  s.pen = {x2, y2};
}

void fill_box(float x1, float y1, float x2, float y2, int colour) {
  std::lock_guard lk(screen_lock());
  core::State& s = state();
  if (!s.screen_open) return;
  const ClipRegion c = clip_region();
  const int ax = round_coordinate(x1), ay = round_coordinate(y1);
  const int bx = round_coordinate(x2), by = round_coordinate(y2);
  const int left = std::max(std::min(ax, bx), c.x0), right = std::min(std::max(ax, bx), c.x1);
  const int top = std::max(std::min(ay, by), c.y0), bottom = std::min(std::max(ay, by), c.y1);
  if (left <= right) {
    std::uint8_t fill[SCREEN_WIDTH];
    std::memset(fill, reduce_color(colour), sizeof fill);
    for (int y = top; y <= bottom; ++y) note_fill_row(y, left, right, fill);
  }
  s.pen = {x2, y2};
}

void flood_fill(float x, float y, int fill_colour, int border_colour) {
  std::lock_guard lk(screen_lock());
  core::State& s = state();
  if (!s.screen_open) return;
  const int sx = round_coordinate(x), sy = round_coordinate(y);
  const auto fill = static_cast<std::uint8_t>(reduce_color(fill_colour));
  const auto border = static_cast<std::uint8_t>(reduce_color(border_colour));
  s.pen = {x, y};
  if (!in_clip(sx, sy) || s.pixels[sy][sx] == border) return;

  // Scanline fill. `seen` holds the pixels taken so far; every pixel not yet seen
  // still has its value from before the call, so the border test reads the
  // screen as it was.
  const ClipRegion c = clip_region();
  std::vector<bool> seen(static_cast<std::size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT, false);
  auto passable = [&](int px, int py) {
    return !seen[static_cast<std::size_t>(py) * SCREEN_WIDTH + static_cast<std::size_t>(px)] &&
           s.pixels[py][px] != border;
  };
  std::vector<std::pair<int, int>> stack{{sx, sy}};
  while (!stack.empty()) {
    auto [px, py] = stack.back();
    stack.pop_back();
    if (!passable(px, py)) continue;
    int left = px, right = px;
    while (left > c.x0 && passable(left - 1, py)) --left;
    while (right < c.x1 && passable(right + 1, py)) ++right;
    for (int i = left; i <= right; ++i) {
      seen[static_cast<std::size_t>(py) * SCREEN_WIDTH + static_cast<std::size_t>(i)] = true;
      put(i, py, fill);
    }
    for (int ny : {py - 1, py + 1}) {
      if (ny < c.y0 || ny > c.y1) continue;
      bool in_run = false;
      for (int i = left; i <= right; ++i) {
        const bool p = passable(i, ny);
        if (p && !in_run) stack.emplace_back(i, ny);
        in_run = p;
      }
    }
  }
}
