// The floor that bench/run measures the game against: the game's window, opened the
// same way, and one thread that does nothing but pump the window's events every 10 ms.
// Its only drawing is a marker on the row that the latency probe watches, shown while
// Space is held, so that press-to-picture can be timed here too.
#include <SDL.h>

#include <chrono>
#include <thread>

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr auto PUMP_PERIOD = std::chrono::milliseconds(10);

// The row and span of the game's pressed key-top front edge, where the probe looks.
constexpr int MARK_Y = 328;
constexpr int MARK_X0 = 128;
constexpr int MARK_X1 = 512;

void fill_row_span(SDL_Surface* surface, int y, int x0, int x1, Uint32 colour) {
  SDL_Rect r{x0, y, x1 - x0 + 1, 1};
  SDL_FillRect(surface, &r, colour);
}

}  // namespace

int main(int, char**) {
  // The same hints as the game's window: the plain X11 surface, no OpenGL.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* window = SDL_CreateWindow("Pelocades", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        WIDTH, HEIGHT, SDL_WINDOW_SHOWN | SDL_WINDOW_INPUT_FOCUS);
  if (!window) return 1;
  SDL_RaiseWindow(window);
  SDL_StartTextInput();
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (!surface) return 1;
  // The game's blue (VGA index 1) and yellow (index 14).
  const Uint32 blue = SDL_MapRGB(surface->format, 0, 0, 170);
  const Uint32 yellow = SDL_MapRGB(surface->format, 255, 255, 85);
  SDL_FillRect(surface, nullptr, blue);
  SDL_UpdateWindowSurface(window);

  bool space_shown = false;
  bool running = true;
  auto next = std::chrono::steady_clock::now() + PUMP_PERIOD;
  while (running) {
    std::this_thread::sleep_until(next);
    next += PUMP_PERIOD;
    const auto now = std::chrono::steady_clock::now();
    if (next <= now) next = now + PUMP_PERIOD;

    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) running = false;
      if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) running = false;
    }
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    if (keys[SDL_SCANCODE_ESCAPE]) running = false;
    const bool space = keys[SDL_SCANCODE_SPACE] != 0;
    if (space != space_shown) {
      space_shown = space;
      fill_row_span(surface, MARK_Y, MARK_X0, MARK_X1, space ? yellow : blue);
      SDL_Rect row{0, MARK_Y, WIDTH, 1};
      SDL_UpdateWindowSurfaceRects(window, &row, 1);
    }
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
