// The game: start-up, the main loop (a hold timed by the hold clock, a better score
// shown and saved) and the exit, all as plain steps over the game globals.
#include "game.h"

#include <string>

#include "artwork.h"
#include "high_score.h"
#include "hold_clock.h"
#include "platform.h"

std::int32_t current_score = 0;
std::int32_t best_score = 0;

namespace {

// The artwork's poses for draw_key_figure.
constexpr int KEY_RAISED = 0;
constexpr int KEY_PRESSED = 1;

void start_up(int argc, char** argv) {
  // No result is checked: without a screen the drawing and key calls below simply
  // have nothing to work on, and the game carries on.
  init_platform(argc, argv);
  set_window_title(WINDOW_TITLE);
  open_screen(SCREEN_WIDTH, SCREEN_HEIGHT, 8, true);  // 8 bits: palette indices
  set_colors(14, 1);                                  // yellow on blue
  clear_screen();
  best_score = load_best_score();
  draw_title_screen();
  draw_number(best_score, BEST_READOUT_X, BEST_READOUT_Y);
}

// A hold, from the pass that found Space down until a poll after a pause finds it up.
void run_hold() {
  hold_start = seconds_now();
  draw_key_figure(KEY_PRESSED);
  do {
    current_score = hold_score();
    draw_number(current_score, SCORE_READOUT_X, SCORE_READOUT_Y);
    sleep_ms(POLL_PAUSE_MS);
  } while (key_down(SCAN_SPACE));
  draw_key_figure(KEY_RAISED);
  if (current_score > best_score) {
    best_score = current_score;
    draw_number(best_score, BEST_READOUT_X, BEST_READOUT_Y);
    // A failed write is lost and best_score keeps the value; a better score that
    // another game stored meanwhile, or that the load could not read because another
    // program held the file, stays in the file and is shown instead.
    const std::int32_t stored = save_best_score(best_score).best;
    if (stored != best_score) {
      best_score = stored;
      draw_number(best_score, BEST_READOUT_X, BEST_READOUT_Y);
    }
  }
}

// One pass of the main loop; gives true when the run should end.
bool run_pass() {
  draw_key_figure(KEY_RAISED);
  current_score = 0;
  day_count = 0;
  late_in_day = 0;
  if (key_down(SCAN_SPACE)) run_hold();
  sleep_ms(POLL_PAUSE_MS);
  // Both are taken on every pass, so each pass removes one waiting entry.
  const bool esc_down = key_down(SCAN_ESC);
  const std::string entry = read_key();
  return esc_down || entry == CLOSE_ENTRY;
}

}  // namespace

void reset_game_state() {
  current_score = 0;
  best_score = 0;
  hold_start = 0.0;
  day_count = 0;
  late_in_day = 0;
  reset_score_file_state();
}

void run_game(int argc, char** argv) {
  start_up(argc, argv);
  while (!run_pass()) {}
  // Wait for Esc to be let go. The platform's thread keeps the key table fresh; the
  // short pause between looks keeps the wait from spinning.
  while (key_down(SCAN_ESC)) sleep_ms(ESC_RELEASE_PAUSE_MS);
  while (!read_key().empty()) {}
  end_program(0);
}
