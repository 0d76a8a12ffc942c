// Internal state shared by the backend-neutral core and the two backends. Not for
// the game or the artwork, which see only platform.h.
//
// Who touches what: the program's thread draws into `pixels`, sets `marks`, moves
// `pen`, changes the colours and reads `keys` and `buffer`; the refresh thread reads
// `pixels` and `marks`, writes `shown`, `keys` and `buffer`. Both only with the lock
// held. `pen`, the colours and the text cursor are the program thread's alone.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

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
  int text_row = 1;          // 1..30
  int text_column = 1;       // 1..81; 81 means the next character wraps first

  bool keys[128] = {};       // the key-state table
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
};

State& state();

// Resets everything to before open_screen (no screen, pen (0, 0), colours 15 on 0).
void reset_state();
// Opens the screen buffer: all pixels 0, every row marked, shown picture unknown.
void open_state();

// [holder] Marks a row as changed.
void mark_row(int y);

// [holder] Appends an entry to the key buffer, dropping the oldest when 15 wait.
void push_entry(const std::string& entry);

// The refresh pass, shared by both backends.
class RefreshBackend {
 public:
  virtual ~RefreshBackend() = default;
  // Handles the window's messages (key-buffer entries, close button, activation);
  // gives true when activation was gained or lost. Called with the lock held.
  virtual bool handle_messages() = 0;
  // Fills the current keyboard state by scan code. Called with the lock held.
  virtual void read_keyboard(bool down[128]) = 0;
  // Shows the given rows of `rows_pixels` (the screen). Called with the lock held.
  virtual void present_rows(const std::uint8_t (*pixels)[SCREEN_WIDTH], const int* rows,
                            int count) = 0;
};

// Whether a pass may leave the marked rows for a retry because drawing is under way.
struct DeferPolicy {
  std::chrono::microseconds quiet;      // drawing must have paused this long
  std::chrono::microseconds retry;      // wait before looking again
  std::chrono::microseconds max_defer;  // after this, present whatever is marked
};
DeferPolicy default_defer_policy();

// One pass with the lock held: messages, key table, then presents the marked rows
// that differ from what is shown and clears the marks. Gives the number of rows
// presented.
int refresh_pass_locked(RefreshBackend& backend);

// [holder] Presents the marked rows that differ from what is shown; clears the marks.
int present_marked_locked(RefreshBackend& backend);

// The refresh thread's loop: a pass about every period until `stop`; presenting is
// put off while drawing is under way, within the policy's bound.
void refresh_loop(RefreshBackend& backend, const std::atomic<bool>& stop,
                  std::chrono::milliseconds period, DeferPolicy policy);

// Closes every file still open (end of program).
void close_all_files();
// How many files are open now; may be read from any thread.
int files_open();

// Test backends may watch the program's key_down and read_key calls: called first,
// before the lock is taken. Unset (null) in the real program.
enum class KeyCall { KeyDown, ReadKey };
extern void (*key_call_hook)(KeyCall call, int arg);

}  // namespace core
