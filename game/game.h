// The game's run: start-up, the main loop that watches Space, Esc and the key
// buffer, and the exit. The hold clock's state lives in hold_clock.h.
#pragma once

#include <cstdint>

extern std::int32_t current_score;  // score of the running hold; 0 at the top of every pass
extern std::int32_t best_score;     // from the score file at start, replaced by a better hold

inline constexpr char WINDOW_TITLE[] = "Pelocades";
inline constexpr int POLL_PAUSE_MS = 25;  // inside a hold and between passes
// Between the exit's looks at Esc while it is still held: one refresh pass, so that
// the program ends soon after the release (within about 20 ms, window closed), and
// the wait costs next to nothing (a look without a pause keeps a whole core busy).
inline constexpr int ESC_RELEASE_PAUSE_MS = 10;
// Top-left corners of the two readouts: the running hold under SCORE, the best
// score under HIGH.
inline constexpr int SCORE_READOUT_X = 4;
inline constexpr int SCORE_READOUT_Y = 26;
inline constexpr int BEST_READOUT_X = 536;
inline constexpr int BEST_READOUT_Y = 26;

// Start-up, main loop and exit. The command line goes to init_platform only. Never
// returns: ends through end_program with status 0.
[[noreturn]] void run_game(int argc, char** argv);

// Puts the five game globals back to their program-start value 0, so that a test
// can run the game again from the start.
void reset_game_state();
