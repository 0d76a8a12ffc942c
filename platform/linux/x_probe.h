// The probe of the X display named by DISPLAY, bounded in time, for the Linux backend's
// X11 entry. No X types here.
#pragma once

#include <chrono>
#include <string>

// How long the X display has to answer: its connection's set-up (the set-up reply, the
// keyboard extension, the big requests, the resource database: six round trips) over a
// satellite's round trip of 600 ms still fits, and a player is not kept waiting long by a
// display that has stopped (docs/linux.md has the measurements).
inline constexpr std::chrono::seconds X_ANSWER_BOUND{5};

// "" when the X display named by DISPLAY answers: opened through libX11 within `bound`;
// else why not. The display is opened in a child process of the program's, so that a
// server that accepts the connection and never answers costs `bound` and no more: the
// child, which shares nothing with the program from then on (no lock, no library's
// state), is killed then, and dies with the program whatever ends it.
std::string probe_x_display(std::chrono::milliseconds bound = X_ANSWER_BOUND);
