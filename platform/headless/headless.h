// Control of the headless backend, for tests: no window; the keyboard, the key
// buffer, the clock and the pauses are scripted; the screen and what the refresh
// passes presented can be read back.
//
// The lifecycle is the core's, as in every program (core/backend.h): init_platform,
// set_window_title, open_screen, sleep_ms and end_program. It runs in the single-thread
// mode unless use_refresh_thread asks for the refresh thread: the passes run on the
// program's thread, presenting the rows still marked and different from what is shown
// as each pause begins and taking the key table as it ends; a program that polls keys
// without pausing gets a pass every 10 ms of virtual time.
//
// Virtual time. seconds_now() reads a virtual clock, which the single-thread mode goes
// by. A pause advances it by its ms and runs one refresh pass at every multiple of
// 10 ms that it reaches (as a refresh thread would), unless auto-refresh is off or the
// refresh thread runs.
//
// Input, as on a real window. A key event (set_key, set_active) reaches the key-state
// table at once, as a refresh thread takes input when it arrives; with auto-refresh
// off it waits for a pass or the end of a pause. With the refresh thread running, each
// wakes that thread instead, and a pause lasts until the thread has presented what the
// pause asked it to (at most ms of real time).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform.h"

namespace headless {

// Thrown by end_program, as the backend's end of the process, so that a test can
// regain control.
struct ProgramEnded {
  int status;
};

// Ends the program's run as end_program does, short of the end of the process (the
// refresh thread stopped and joined, the files closed), and goes back to the state
// before init_platform: no screen, every key up, empty buffer, clock at the given
// time, no hook, no observer, auto-refresh on, the single-thread mode.
void reset(double clock_seconds = 1000.0);

// Opens the screen as the game does (init_platform, open_screen 640x480x8).
void open_default_screen();

// ---- The keyboard, as the window would report it --------------------------------
// The physical state of a key (`extended`: sent with the E0 prefix, e.g. the right
// Ctrl), without the key-buffer entries of a press, which a test appends itself; the
// key-state table takes it at once (see Input above).
void set_key(int scan_code, bool down, bool extended = false);
// Appends one entry to the key buffer (15 at most; the oldest is dropped).
void push_entry(const std::string& entry);
// The close button: appends the close entry.
void press_close_button();
// The window gained or lost the keyboard: every key held is let go, and reads
// released until it is pressed again.
void set_active(bool active);

// ---- Time ------------------------------------------------------------------------
void set_clock(double seconds);
double clock();
void set_auto_refresh(bool on);

// ---- Script hook -----------------------------------------------------------------
// Called at the start of each of these calls from the program, before it acts (the
// key calls from init_platform on): the hook may change keys, the buffer or the clock.
enum class Call { KeyDown, ReadKey, SecondsNow, SleepMs, EndProgram };
struct CallInfo {
  Call call;
  int arg;       // scan code for KeyDown, ms for SleepMs, status for EndProgram
  double clock;  // virtual time when the call was made
};
void set_hook(std::function<void(const CallInfo&)> hook);

// ---- Refresh passes --------------------------------------------------------------
// One refresh pass now, on the calling thread: presents the marked rows, clears
// the marks, takes the keyboard's state into the key-state table.
void refresh_pass();
// Before the screen opens (after reset): the lifecycle runs in the refresh-thread mode,
// and open_screen starts the refresh thread, whose refresh loop runs on real time about
// every period_ms, for concurrency tests. end_program stops and joins it, and so does
// reset.
void use_refresh_thread(int period_ms = 10);
// Stops the refresh thread as a signal's end does, and waits for it to close the
// window; the screen stays to be read back, and end_program or reset joins the thread.
void stop_refresh_thread();
// Number of presents: refresh passes, and pause entries, that showed at least one row.
std::uint64_t presents();
// How many of the refresh thread's waits between passes ended because input arrived.
std::uint64_t input_wakes();

// ---- Reading back ----------------------------------------------------------------
// The live screen and the presented picture, 640 x 480 palette indices each.
// Read them only while no refresh thread runs, or with screen_lock() held.
const std::uint8_t* screen();
const std::uint8_t* presented();
std::uint8_t pixel(int x, int y);
bool row_marked(int y);
// Rows that the last refresh pass presented, in order.
std::vector<int> last_presented_rows();

// Called after each present, with the lock held, for tests that watch frames. Runs on
// the refresh thread while it runs.
void set_present_observer(std::function<void(const std::uint8_t* presented)> observer);

// Whether the latest present of a refresh pass was forced by the bound on waiting,
// while drawing was still under way. Read with the lock held (observer).
bool last_present_forced();

// The caption set_window_title stored.
std::string window_title();

}  // namespace headless
