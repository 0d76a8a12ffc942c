// The probe of the X display named by DISPLAY, bounded in time, for the Linux backend's
// X11 entry. No X types here.
#pragma once

#include <chrono>
#include <string>

// How long the X display has to answer: its connection's set-up (the set-up reply, the
// keyboard extension, the resource database: a handful of round trips) over a remote
// link of a second's round trip still fits, and a player is not kept waiting long by a
// display that has stopped (docs/linux.md has the measurements).
inline constexpr std::chrono::seconds X_ANSWER_BOUND{5};

// "" when the X display named by DISPLAY answers: opened and closed through libX11
// within `bound`; else why not. The display is opened on a thread of its own, so that a
// server that accepts the connection and never answers costs `bound` and no more: that
// thread is left behind, waiting in the connection's set-up (it holds no lock but the
// connection's own), and closes the display should it ever open. Signals that end the
// program are to be taken by then (install_end_signals), so that the thread blocks them.
std::string probe_x_display(std::chrono::milliseconds bound = X_ANSWER_BOUND);
