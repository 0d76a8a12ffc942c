// Internal state shared by the backend-neutral core and the backends. Not for
// the game or the artwork, which see only platform.h.
//
// Who touches what: the program's thread draws into `pixels`, sets `marks`, moves
// `pen`, changes the colours and reads `keys` and `buffer`; the refresh thread reads
// `pixels` and `marks`, writes `shown`, `keys` and `buffer`. Both only with the lock
// held. `pen`, the colours and the text cursor are the program thread's alone. On
// entering its pause the program's thread also clears the marks of rows equal to
// `shown` and sets `present_asked`, with the lock held.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "files.h"
#include "held_keys.h"
#include "keymap.h"
#include "platform.h"

namespace core {

using Clock = std::chrono::steady_clock;

struct State {
  bool screen_open = false;
  std::uint8_t pixels[SCREEN_HEIGHT][SCREEN_WIDTH] = {};
  bool marks[SCREEN_HEIGHT] = {};
  // The picture as last presented; a marked row equal to it is not presented again.
  std::uint8_t shown[SCREEN_HEIGHT][SCREEN_WIDTH] = {};

  PenPosition pen{0.0f, 0.0f};
  int foreground = 15;
  int background = 0;
  int text_row = 1;     // 1..30
  int text_column = 1;  // 1..81; 81 means the next character wraps first

  bool keys[128] = {};  // the key-state table, filled from what was reported (input.h)
  std::array<std::string, KEY_BUFFER_SIZE> buffer;
  std::size_t buffer_head = 0;
  std::size_t buffer_count = 0;

  std::string title;

  // Set when the program's thread changed a pixel while holding the lock; turned
  // into `last_draw_end` when it lets go.
  bool drew = false;
  std::atomic<Clock::rep> last_draw_end{0};
  // Whether the latest present came from the bound rather than a pause in drawing.
  bool last_present_forced = false;

  // Set by the program's thread entering its pause with rows still marked; cleared by
  // the present that shows them (or by the refresh thread finding it too late).
  bool present_asked = false;
  // The program's thread is inside its pause (see ProgramPause). Written without the
  // lock; a pass that reads it with the lock held and finds it set knows that no
  // drawing is under way, since drawing needs the lock.
  std::atomic<bool> program_paused{false};
};

State& state();

// The screen lock's own mutex, for the refresh thread and the core: taken through it,
// the lock does not note the end of a spell of drawing (ScreenLock::unlock does).
std::mutex& screen_mutex();

// Resets everything to before open_screen (no screen, pen (0, 0), colours 15 on 0).
void reset_state();
// Opens the screen buffer: all pixels 0, every row marked, shown picture unknown.
void open_state();

// Whether n bytes at a and b are the same. On WebAssembly the C library's memcmp goes
// a byte at a time, and the game compares about two hundred rows on every pass: there
// it compares eight bytes at a time.
inline bool same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
#if defined(__EMSCRIPTEN__)
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t u, v;
    std::memcpy(&u, a + i, 8);
    std::memcpy(&v, b + i, 8);
    if (u != v) return false;
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
#else
  return std::memcmp(a, b, n) == 0;
#endif
}

// [holder] Marks a row as changed.
void mark_row(int y);

// [holder] Appends an entry to the key buffer, dropping the oldest when 15 wait.
void push_entry(const std::string& entry);

// ---- Key-buffer entries, the same on every backend -------------------------------
// A backend reports its system's keys and layout text (input.h); what each appends to
// the buffer is decided here.

struct KeyStroke {
  Key key;
  bool alt;   // an Alt key is held
  bool ctrl;  // a Ctrl key is held
};

// The arrow keys, Insert, Delete, Home, End, Page Up and Page Down of their own block
// (extended), and F1 to F9.
bool is_special_key(Key key);

// What a press or auto-repeat appends when it does not come as text: the byte 255 and
// the scan code for a special key; 27, 13, 8 and 9 for Esc, Enter, Backspace and Tab;
// 1..26 for Ctrl and a letter. "" for everything else: a printable character comes as
// layout text, and F10 and every Alt combination append nothing.
std::string entry_from_key(const KeyStroke& key);

// One character of layout text: its code page 437 byte, or "" when it has none (or it
// is a control character).
std::string entry_from_text(char32_t code_point);

// The code points of UTF-8 text. A malformed sequence (a stray continuation byte, a
// truncated or overlong form, a surrogate, a value past U+10FFFF) loses its lead byte
// and decoding goes on from the next byte.
std::u32string decode_utf8(std::string_view text);
// One code point as UTF-8; "" for a surrogate or a value past U+10FFFF.
std::string encode_utf8(char32_t code_point);

// [holder] Append the entry for a key press, or those for a piece of layout text.
void push_key_entry(const KeyStroke& key);
void push_text_entries(std::string_view utf8);

// The refresh pass, shared by every backend.
class RefreshBackend {
 public:
  virtual ~RefreshBackend() = default;
  // [holder] Takes the window system's messages and reports what they say (input.h:
  // keys, text, the close request, activation, controllers); the core's rules turn
  // them into the key table and the key buffer. Called at every pass and whenever
  // wait_for_wake reports input.
  virtual void handle_messages() = 0;
  // [holder] Whether anything holds a key or a button now, after each pass took the
  // messages: where the system lets a program keep the screen on, it is kept on while
  // something is held.
  virtual void holding(bool held) { (void)held; }
  // [holder] Shows the given rows of `pixels` (the screen).
  virtual void present_rows(const std::uint8_t (*pixels)[SCREEN_WIDTH], const int* rows,
                            int count) = 0;

  // Between passes the refresh thread waits here, without the lock: until `deadline`,
  // until wake() is called, or, when `watch_input`, until the window system has input
  // waiting (true is given only then: handle_messages takes it at once). The default
  // waits on a condition variable and sees input only through input_arrived(), so a
  // backend that overrides neither takes its keys at the passes, as a plain 10 ms
  // loop does. Both may be overridden together, e.g. to poll a socket and a pipe.
  virtual bool wait_for_wake(Clock::time_point deadline, bool watch_input);
  // Ends the current wait_for_wake, or the next one, early. Any thread may call it.
  virtual void wake();

 protected:
  // For a backend that keeps the default wait: the window system has input waiting.
  // Any thread may call it.
  void input_arrived();

 private:
  std::mutex wait_mutex_;
  std::condition_variable wait_cv_;
  bool woken_ = false;
  bool input_ = false;
};

// Whether a pass may leave the marked rows for a retry because drawing is under way.
struct DeferPolicy {
  std::chrono::microseconds quiet;      // drawing must have paused this long
  std::chrono::microseconds retry;      // wait before looking again
  std::chrono::microseconds max_defer;  // after this, present whatever is marked
};
// How the refresh passes behave. The defaults are the program's; a build for measuring
// what one part of them brings (bench/measuring.cpp) changes them before main.
struct RefreshTuning {
  // The game draws a picture as a burst of operations a few microseconds apart, and a
  // whole burst takes well under 200 us; 300 us of quiet therefore means the picture
  // is complete. Looking again after 1 ms, and presenting anyway after 4 ms, keeps a
  // program that never pauses on screen at least every pass.
  DeferPolicy defer{std::chrono::microseconds(300), std::chrono::microseconds(1000),
                    std::chrono::microseconds(4000)};
  // The program's pause presents its finished picture at once (ProgramPause).
  bool present_at_pause = true;
  // The wait between passes watches the window system's input (where the backend's
  // wait can), so that keys are taken as they arrive; otherwise they come at the passes.
  bool input_between_passes = true;
};
RefreshTuning& refresh_tuning();

// refresh_tuning().defer.
DeferPolicy default_defer_policy();

// What a pass does about its marked rows at `now`, given when the program's thread
// last stopped drawing, when the pass began and whether the program's thread is in
// its pause (then its picture is complete). A pure function, so that every backend's
// pass decides alike and tests can drive it with made-up times.
enum class PresentDecision {
  Nothing,        // no row is marked
  Present,        // drawing has paused long enough, or the program pauses: present
  PresentForced,  // still drawing, but the pass has waited its longest: present anyway
  Retry,          // still drawing: let go of the lock and look again after policy.retry
};
PresentDecision decide_present(Clock::time_point now, Clock::time_point last_draw_end,
                               Clock::time_point pass_start, bool rows_marked,
                               const DeferPolicy& policy, bool program_paused = false);

// When the refresh thread runs a pass and what it does when woken between passes: a
// pass every period (one that falls behind starts afresh, with no burst of passes to
// catch up); between passes the keys when input arrives and the picture when the
// program pauses. Holds no clock of its own, so that tests can drive it with made-up
// times.
struct WakeSteps {
  bool pass = false;            // the pass is due: messages, key table, marked rows
  bool take_input = false;      // messages and key table only
  bool present_paused = false;  // the rows the pausing program asked to have shown
};
class RefreshSchedule {
 public:
  RefreshSchedule(Clock::time_point start, Clock::duration period)
      : next_(start + period), period_(period) {}
  // When the next pass is due: the refresh thread waits until then at the latest.
  Clock::time_point deadline() const { return next_; }
  // Whether the wait watches the window system's input.
  bool watch_input() const { return watch_input_; }
  // A wait ended at `now`, with or without input waiting and a present asked for.
  WakeSteps on_wake(Clock::time_point now, bool input_waiting, bool present_asked);
  // The input taken on a wake changed no key in the key-state table: the wait leaves
  // the window system alone until the next pass, so that a stream of events the
  // program never uses (pointer motion, the property change SDL makes after each key
  // press, auto-repeat, which only adds buffer entries) costs at most one extra wake
  // a pass. Presses and releases come far enough apart to find it watching again.
  void input_changed_no_key() { watch_input_ = false; }

 private:
  Clock::time_point next_;
  Clock::duration period_;
  bool watch_input_ = true;
};

// The program's pause, for each backend's sleep_ms: made when the pause begins and
// kept until it ends. On entry the marked rows that equal what is shown lose their
// mark; if any row is still marked, the program has finished a picture and the
// refresh thread is woken to present it at once. While the pause lasts, a pass
// presents without waiting for drawing to be quiet. A pause of 0 ms or less is none.
// Without one, or with refresh_tuning().present_at_pause off, the passes alone present.
class ProgramPause {
 public:
  explicit ProgramPause(int ms);
  ~ProgramPause();
  ProgramPause(const ProgramPause&) = delete;
  ProgramPause& operator=(const ProgramPause&) = delete;
  // Whether the entry asked for a present; a backend with no refresh thread running
  // then does it itself through present_asked_locked.
  bool present_asked() const { return asked_; }

 private:
  bool active_ = false;
  bool asked_ = false;
};

// [holder] The present a pausing program asked for: the marked rows, if the program's
// thread is still in its pause (else the next pass decides). Gives the rows presented.
int present_asked_locked(RefreshBackend& backend);

// [holder] Takes the window system's input now, between passes: messages (key-buffer
// entries included) and key table. Gives whether the key table changed.
bool take_input_locked(RefreshBackend& backend);

// [holder] The first half of a pass: the window's messages, then the key-state table
// (every key released right after a change of activation).
void refresh_keys_locked(RefreshBackend& backend);

// One pass with the lock held: messages, key table, then presents the marked rows
// that differ from what is shown and clears the marks. Gives the number of rows
// presented.
int refresh_pass_locked(RefreshBackend& backend);

// [holder] Presents the marked rows that differ from what is shown; clears the marks.
int present_marked_locked(RefreshBackend& backend);

// One pass of the refresh loop begun at `pass_start`, with `lk` (the screen lock)
// held on entry and on return: messages, key table, then the marked rows once drawing
// has paused or the program pauses (the lock is let go between looks). refresh_loop's
// own pass, for a backend that must also run passes while refresh_loop cannot: from
// inside a modal loop of its window system, which holds the thread in wait_for_wake.
void refresh_pass(RefreshBackend& backend, std::unique_lock<std::mutex>& lk,
                           Clock::time_point pass_start, const DeferPolicy& policy,
                           const std::atomic<bool>& stop);

// The refresh thread's loop: a pass about every period until `stop`; presenting is
// put off while drawing is under way, within the policy's bound. Between passes it
// waits in backend.wait_for_wake: input is taken when it arrives, and what the
// program asks for on entering its pause is presented at once. While it runs,
// ProgramPause wakes this backend.
void refresh_loop(RefreshBackend& backend, const std::atomic<bool>& stop,
                  std::chrono::milliseconds period, DeferPolicy policy);

// The program's calls that a backend may watch (Backend::program_call).
enum class ProgramCall { KeyDown, ReadKey, SleepMs, EndProgram };
// Called first by the program's key_down and read_key calls, before the lock is
// taken: the lifecycle's (backend.cpp) where the backend watches the program's calls
// or has no refresh thread of its own (the single-thread mode gives the system a turn
// from there when the program polls keys without pausing). Null otherwise.
extern void (*key_call_hook)(ProgramCall call, int arg);

}  // namespace core
