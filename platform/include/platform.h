// The platform layer: one 640 x 480 palette screen in a window, text output, the
// keyboard, a clock, a pause and binary files. The game and the artwork include only
// this header; the program links one backend (platform/README.md lists them).
//
// Threads. The program's own thread calls everything here. The platform's refresh
// thread, about every 10 ms, takes the screen lock for a whole pass: it presents the
// rows marked as changed, clears the marks, refreshes the key-state table and handles
// the window's messages. The operations marked [locks] take the screen lock for their
// own duration; the ones marked [holder] take no lock and must be called with
// screen_lock() held. The lock is a plain std::mutex and is never taken twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

inline constexpr int SCREEN_WIDTH = 640;
inline constexpr int SCREEN_HEIGHT = 480;
inline constexpr int TEXT_ROWS = 30;     // 480 / 16
inline constexpr int TEXT_COLUMNS = 80;  // 640 / 8

// ---- Lifecycle -----------------------------------------------------------------

// Prepares the platform. The command line is accepted and not interpreted.
void init_platform(int argc, char** argv);

// Stores the caption (at most 127 characters are kept) for the window that
// open_screen opens afterwards.
void set_window_title(std::string_view title);

// Opens the 640 x 480, 8-bit, one-page screen in a window (full screen only when no
// window can be had). Foreground 15, background 0, pen (0, 0), all pixels 0. Other
// sizes or depths are refused (false). When no display can be opened at all, one line
// goes to standard error and the process ends with status 1.
bool open_screen(int width, int height, int bits_per_pixel, bool windowed, int pages = 0,
                 int refresh_rate = 0);

// True once open_screen has succeeded. Needs no lock either way.
bool screen_is_open();

// Closes every open file, stops and joins the refresh thread, closes the window (the
// backend restores what it changed of the display; the window itself may go with the
// process), and ends the process with the given status. (The headless backend throws
// headless::ProgramEnded instead of ending the process.)
[[noreturn]] void end_program(int status);

// ---- Screen lock and state for its holder --------------------------------------

// The one lock shared with the refresh thread: a std::mutex that also notes when the
// program's thread last let go of it after changing pixels, so that the refresh
// thread can leave a picture that is still being drawn for a moment.
class ScreenLock {
 public:
  void lock();
  void unlock();
};
ScreenLock& screen_lock();

struct PenPosition {
  float x;
  float y;
};

struct ClipRegion {  // inclusive pixel bounds
  int x0, y0, x1, y1;
};

PenPosition get_pen();                  // [holder]
void set_pen(float x, float y);         // [holder]
int foreground_color();                 // [holder]
void set_foreground_color(int colour);  // [holder] reduced to the colour range
int reduce_color(int n);                // n reduced to the screen's range: its low 8 bits
ClipRegion clip_region();               // [holder] the whole screen
bool in_clip(int x, int y);             // [holder]

// [holder] Writes one pixel (ignored off the screen) and marks its row when the
// value changes.
void set_pixel(int x, int y, int colour);

// Off-screen drawing surfaces are not supported: the type exists so that callers can
// name a target, and drawing with a target other than none does nothing.
struct Surface;

// ---- Drawing and text [locks] --------------------------------------------------

// Both at once; the game uses 14 on 1.
void set_colors(int foreground, int background);

// Fills the screen with the background colour, text cursor to row 1 column 1, pen
// to the screen centre (320, 240).
void clear_screen();

// Bresenham line, both ends included; float coordinates are rounded to the nearest
// pixel, halves away from zero. Clipped. Pen becomes (x2, y2) as passed.
void draw_line(float x1, float y1, float x2, float y2, int colour);

// Every pixel from the smaller to the larger x and y of the corners, clipped. Pen
// becomes (x2, y2) as passed.
void fill_box(float x1, float y1, float x2, float y2, int colour);

// 4-connected fill around the seed (rounded like draw_line) through pixels that do
// not have the border colour, judged on the screen as it was before the call.
// Nothing when the seed is outside the clip or has the border colour. Pen becomes
// (x, y) as passed.
void flood_fill(float x, float y, int fill_colour, int border_colour);

// Text cursor to (row, column), counted from 1; values are clamped to the grid.
void locate_text(int row, int column);

// Opaque 8 x 16 code page 437 cells in foreground on background. '\n' is a line
// break; a line break on the last row scrolls the screen up one text row (16 pixel
// rows, filled with the background colour).
void print_text(std::string_view text);

// ---- Keyboard [locks] ------------------------------------------------------------

// True while the key with this PC set-1 scan code is held, as the refresh thread
// last saw it. Codes outside 0..127 read as not held.
bool key_down(int scan_code);

// The oldest key-buffer entry, removed; "" when none waits. Entries: one character,
// or the byte 255 followed by a scan code (special keys) or "X" (the close button).
std::string read_key();

inline constexpr int SCAN_ESC = 1;
inline constexpr int SCAN_SPACE = 57;
inline constexpr std::size_t KEY_BUFFER_SIZE = 15;
inline const std::string CLOSE_ENTRY =
    "\xff"
    "X";

// ---- Clock and pause -------------------------------------------------------------

// Seconds from system start on a monotonic high-resolution counter.
double seconds_now();

// A plain pause that pressed keys do not cut short. Its start tells the platform that
// the picture drawn so far is complete, and it is presented at once. [locks] for a
// moment as it begins (so never call it with the lock held).
void sleep_ms(int ms);

// ---- Binary files ----------------------------------------------------------------

// 0 is the unopened handle: reads give zeros and writes do nothing.
using FileHandle = int;

// Opens for reading and writing without truncating; else creates the file (only
// when none exists, so that a failed first attempt never empties a stored file);
// else opens read-only; else gives 0. Anything that is not a regular file (a
// directory, FIFO or device) gives 0, and opening never blocks.
FileHandle open_binary_file(const std::string& name);

// Reads n bytes at the current position; what could not be read is set to zero.
// Gives the number of bytes actually read: fewer at the end of the file, and also when
// a read fails (see file_read_failed).
std::size_t read_file(FileHandle file, void* dest, std::size_t n);

// True once a read of the file has failed since it was opened (an error of the system
// or the disk, not the end of the file): the zeros read_file gave then say nothing
// about what the file holds. False for 0 and unknown handles.
bool file_read_failed(FileHandle file);

// Writes n bytes at the current position; gives the number actually written.
std::size_t write_file(FileHandle file, const void* src, std::size_t n);

void close_file(FileHandle file);

// How a file opened with open_locked_file is shared with other programs until it is
// closed: Shared to read it, Exclusive to read it and then write it, so that two
// programs saving at once take turns.
enum class FileLock { Shared, Exclusive };

// Opens as open_binary_file does and locks the file until it is closed. A file that
// another program holds (its lock, or on Windows an open without sharing) is tried
// again every few ms for up to wait_ms; then 0, with *busy (when given) set to true.
// 0 with *busy false: the file cannot be opened at all. Where the system or the file
// system has no locks the file is opened unlocked.
FileHandle open_locked_file(const std::string& name, FileLock lock, int wait_ms, bool* busy);

// Back to the start of the file, e.g. to write a record just read; false when that
// cannot be done.
bool rewind_file(FileHandle file);
