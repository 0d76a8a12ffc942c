// How a program on a POSIX system ends other than by the game's own end_program: on a
// terminating signal, and when the display goes away. Either way a save in progress
// is finished first, so the score file holds the old record or the new one.
#pragma once

#include <chrono>

// SIGINT, SIGTERM, SIGHUP (terminal closed, logout) and SIGQUIT end the program
// within a second, whatever its threads are doing. A thread of their own takes them
// (call this before any other thread starts: every thread after it blocks them). On
// the first it lets a save in progress finish (at most 200 ms), has `close_window`
// close the window (which may take at most the time it is given: a refresh thread stuck
// in a round trip to a display that stopped answering is left behind), and ends the
// process by the signal itself, so that its status tells the signal. A second signal
// ends the process at once with status 128 + signal.
void install_end_signals(bool (*close_window)(std::chrono::milliseconds bound));

// The signal that is ending the program, or 0.
int pending_end_signal();

// For end_program: ends the process with `status`, unless a signal is ending it
// already, whose end it then waits for, so that the status tells the signal.
[[noreturn]] void exit_unless_signalled(int status);

// Waits (at most 200 ms) for the program's thread to close the files it has open.
void finish_saves();

// The display went away: finishes a save, writes one line to standard error and ends
// the process with status 1 at once, from whichever thread noticed. Nothing of the
// window system is touched any more (it is gone) and no destructor runs, so a window
// thread, still joinable, is never destroyed.
[[noreturn]] void end_on_display_lost();
