// The draw-string interpreter: runs short texts of pen commands that draw strokes,
// lines and fills on the screen, and the registry of draw strings that "X" runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform.h"

// The pen state that outlives every run. The pen position and the colour are not
// here: they are the platform's pen and foreground colour.
struct PenState {
  float scale = 4.0f;  // pixels per unit of movement commands and relative moves
  float angle = 0.0f;  // radians, counter-clockwise on the screen, added to every move
};

// The program's one PenState. Only "S", "A" and "TA" change it; tests may assign
// PenState{} to start over.
PenState& pen_state();

enum class RunResult {
  NoScreen,     // no screen open: nothing was done
  Unsupported,  // a target other than the screen: nothing was done
  Completed,    // ran to the end of the text (or its first zero byte); pen stored
  EndedEarly,   // stopped at a malformed command; what was drawn stays, pen not stored
};

// Runs one draw string on the screen (target nullptr; off-screen targets are not
// supported). Holds the screen lock while it runs and releases it around each
// line, fill and nested run, and whenever it returns.
//
// Commands (letters in either case; every other character is skipped on its own):
//   U D L R E F G H [n]  move n units (1 when absent) up, down, left, right and the
//                        four diagonals, setting the pixels on the way
//   M x,y                to the pixel (x, y); relative by (x, y) units when a "+"
//                        follows "M" at once or either number is negative
//   B / N                prefix: the next move draws nothing / leaves the pen
//   C n   colour n       S n   scale n / 4        A n   angle (n AND 3) quarter turns
//   TA n  angle n degrees   P f[,b]  flood fill around the pen   X n  run string n
// A command that lacks its number, "M" without its comma, "T" without "A" and an
// unknown "X" number end the run early (EndedEarly).
//
// Limits: numbers wrap modulo 2^32 (digits beyond a signed 32-bit value do not
// overflow); a pixel coordinate or a stroke's step count that does not fit an int is
// saturated to the int range. Strokes of any length give exactly the pixels and end
// point of stepping them one step at a time; the stretches off the screen are
// skipped, so a stroke of billions of steps costs no more than a short one.
RunResult run_draw_string(std::string_view text, Surface* target = nullptr);

// Makes `text` known under `number` for "X", replacing any earlier one.
void register_draw_string(std::int32_t number, std::string text);
void clear_draw_strings();

// How many runs "X" may nest below the outermost one; an "X" that would go deeper
// ends its run early, as an unknown number does.
inline constexpr int MAX_DRAW_STRING_DEPTH = 16;
