// How the SDL backend's program ends other than by the game's own end_program: on a
// terminating signal, and when the display goes away. Either way a save in progress
// is finished first, so the score file holds the old record or the new one.
#pragma once

// SIGINT, SIGTERM, SIGHUP (terminal closed, logout) and SIGQUIT are noted for the
// refresh thread, which ends the program at its next pass.
void install_end_signals();

// The signal noted, or 0.
int pending_end_signal();

// Waits (at most 200 ms) for the program's thread to close the files it has open.
void finish_saves();

// Ends the process by `sig` itself, as its default action would, but never with a
// core file (SIGQUIT's default). `close_window` runs first.
[[noreturn]] void end_by_signal(int sig, void (*close_window)());

// The display went away: finishes a save, writes one line to standard error and ends
// the process with status 1 at once, from whichever thread noticed. Nothing of the
// window system is touched any more (it is gone) and no destructor runs, so the
// refresh thread, still joinable, is never destroyed.
[[noreturn]] void end_on_display_lost();
