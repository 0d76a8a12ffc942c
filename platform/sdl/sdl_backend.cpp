// The SDL2 backend: the game window, opened, served and closed by the core's window
// thread (every SDL video call stays on that one thread), and the clock and the pause.
// SDL types stay in this file.
//
// Limitations: on Wayland SDL 2 offers no plain window surface, so the screen goes
// through an OpenGL ES streaming texture (about 100 MB more memory and a slower first
// frame than on X11, where the X11 window surface is used). An 8-bit (palette) display
// is refused with the one-line error. On X11 SDL applies a focus gain about 200 ms late,
// and keys typed in that moment reach the key table but not the key buffer.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "backend.h"
#include "display.h"
#include "ending.h"
#include "keymap.h"
#include "palette.h"
#include "wayland_watch.h"
#include "x11_display.h"
#include "x11_events.h"

using core::state;

// A pixel of a 24- or 16-bit surface is the low bytes of SDL_MapRGB's word.
static_assert(std::endian::native == std::endian::little, "the pixel path assumes little-endian");

namespace {

class SdlWindow final : public core::Backend {
 public:
  void init() override {
    // Signals are ours (a prompt, orderly end); SDL must not turn them into SDL_QUIT.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The plain X11 window surface: no OpenGL context, far less memory and start-up.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The close button is the game's business, never a reason for SDL to quit.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
#if defined(__linux__)
    // Without XDG_RUNTIME_DIR no Wayland compositor can be reached, and probing for
    // one only makes the Wayland library print an error of its own.
    if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("XDG_RUNTIME_DIR"))
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,KMSDRM,offscreen");
#endif
    // The screen saver is the desktop's business except during a hold (read_keyboard).
    ScreenSaverPolicy::allow_by_default();
    install_end_signals(core::close_window_within);
  }

  void pause(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  [[noreturn]] void exit_process(int status) override { exit_unless_signalled(status); }

  bool handle_messages() override {
    bool activation_changed = false;
    if (pump_needed()) {
      SDL_PumpEvents();
      pump_next_ = false;
      passes_since_pump_ = 0;
    }
    // Peek, not poll: SDL_PollEvent would pump again for every event it returns.
    SDL_Event e;
    bool window_changed = false;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
      switch (e.type) {
        case SDL_WINDOWEVENT:
          window_changed = true;
          switch (e.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
              core::push_entry(CLOSE_ENTRY);  // the game decides; the window stays
              break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
              active_ = true;
              activation_changed = true;
              break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
              active_ = false;
              activation_changed = true;
              break;
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_RESTORED: repaint_all(); break;
            default: break;
          }
          break;
        case SDL_KEYDOWN: {
          if (!active_) break;
          const SDL_Keymod mod = static_cast<SDL_Keymod>(e.key.keysym.mod);
          const int hid = static_cast<int>(e.key.keysym.scancode);
          core::push_key_entry({set1_from_hid(hid), hid_is_extended(hid), (mod & KMOD_ALT) != 0,
                                (mod & KMOD_CTRL) != 0});
          break;
        }
        case SDL_TEXTINPUT: {
          if (!active_) break;
          const SDL_Keymod mod = SDL_GetModState();
          if (!core::text_is_typed({(mod & KMOD_CTRL) != 0, (mod & KMOD_LALT) != 0,
                                    (mod & KMOD_RALT) != 0, (mod & KMOD_GUI) != 0}))
            break;
          core::push_text_entries(e.text.text);
          break;
        }
        case SDL_QUIT:
          // Neither signals nor the close button make one (see init_platform); on
          // Wayland it is SDL's report that the compositor went away.
          if (on_wayland()) end_on_display_lost();
          break;
        default: break;
      }
    }
    if (wayland_) commit_frame_after(window_changed);
    return activation_changed;
  }

  void read_keyboard(bool down[128]) override {
    int n = 0;
    const Uint8* keys = SDL_GetKeyboardState(&n);
    // Nearly every key is up: eight of them are looked at together.
    for (int group = 0; group < n; group += 8) {
      std::uint64_t eight = 0;
      const int count = n - group < 8 ? n - group : 8;
      std::memcpy(&eight, keys + group, static_cast<std::size_t>(count));
      if (eight == 0) continue;
      for (int i = group; i < group + count; ++i) {
        if (!keys[i]) continue;
        const int code = set1_from_hid(i);
        if (code > 0 && code < 128) down[code] = true;
      }
    }
    screen_saver_.keys_held(std::any_of(down, down + 128, [](bool d) { return d; }));
  }

  void present_rows(const std::uint8_t (*pixels)[SCREEN_WIDTH], const int* rows,
                    int count) override {
    if (!surface_ && !acquire_surface()) return;
    if (SDL_MUSTLOCK(surface_)) SDL_LockSurface(surface_);
    for (int i = 0; i < count; ++i) convert_row(pixels, rows[i]);
    if (SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);
    // One rectangle per run of consecutive rows.
    SDL_Rect rects[SCREEN_HEIGHT];
    int n = 0;
    for (int i = 0; i < count; ++i) {
      if (n > 0 && rects[n - 1].y + rects[n - 1].h == rows[i])
        ++rects[n - 1].h;
      else
        rects[n++] = SDL_Rect{0, rows[i], width_, 1};
    }
    SDL_UpdateWindowSurfaceRects(window_, rects, n);
    // Waiting for the X server's reply may have queued events inside Xlib, where the
    // socket no longer shows them.
    pump_next_ = true;
  }

  // Between passes. On X11 the wait watches the connection, so that a key reaches the
  // key table when it arrives, and a pipe for wake(); elsewhere it is the core's own.
  bool wait_for_wake(core::Clock::time_point deadline, bool watch_input) override {
    if (x11_waiting_) return x11_wait(x11_wait_, x_display_, deadline, watch_input);
    return RefreshBackend::wait_for_wake(deadline, watch_input);
  }

  void wake() override {
    // Both: the wait may be about to change from the one to the other.
    x11_wait_.wake();
    RefreshBackend::wake();
  }

 private:
  // Once the window is open: leaves out the pointer events that would otherwise wake
  // the refresh thread for nothing (every pointer move anywhere on the screen reaches
  // the program through SDL's XInput 2 selection), and waits on the X connection.
  void prepare_waiting() {
    if (!x_display_ || !core::refresh_tuning().input_between_passes) return;
    x11_leave_out_pointer(window_, x_display_);
    x11_waiting_ = x11_wait_.usable();
  }

  // A pass pumps SDL's events only when the X connection may have some: after an X
  // request of our own, when the socket is readable or Xlib has events queued, and
  // every tenth pass anyway, for what SDL does on timers (deferred focus changes,
  // input-method messages, the screen-saver tickle). Off X11 every pass pumps. Most
  // passes find nothing, and the pump is a good part of an idle pass's cost. While
  // the wait watches the connection, events that a present's reply queued in Xlib
  // are seen there (and end the wait at once), so a present needs no pump of its own.
  bool pump_needed() {
    if (!x_display_ || (pump_next_ && !x11_waiting_) || ++passes_since_pump_ >= 10) return true;
    return x11_waiting_ ? x11_may_have_events_after(x11_wait_, x_display_)
                        : x11_may_have_events(x_display_);
  }

 public:
  std::string open_window() override {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return SDL_GetError();
    // Without a display SDL falls back to drivers that show nothing at all; a game
    // nobody can see or end is worse than a clear error. They stay usable when
    // asked for by name in SDL_VIDEODRIVER.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* wanted = std::getenv("SDL_VIDEODRIVER");
    if (driver && (!wanted || SDL_strcasecmp(wanted, driver) != 0) &&
        (SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0 ||
         SDL_strcasecmp(driver, "evdev") == 0)) {
      const char* display = std::getenv("DISPLAY");
      return display && *display ? std::string("cannot connect to the display ") + display
                                 : std::string("no display (DISPLAY is not set)");
    }
    if (std::string why = prepare_display(); !why.empty()) return why;
    const char* title = state().title.c_str();
    const Uint32 shown = SDL_WINDOW_SHOWN | SDL_WINDOW_INPUT_FOCUS | window_flags_for_driver();
    const WindowPlace place = window_place(SCREEN_WIDTH, SCREEN_HEIGHT);
    window_ = SDL_CreateWindow(title, place.x, place.y, SCREEN_WIDTH, SCREEN_HEIGHT, shown);
    if (!window_) {
      std::string why = SDL_GetError();
      window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 SCREEN_WIDTH, SCREEN_HEIGHT, shown | SDL_WINDOW_FULLSCREEN);
      if (!window_) return why;
    }
    SDL_RaiseWindow(window_);
    SDL_StartTextInput();
    active_ = (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
    if (!acquire_surface()) {
      // SDL may fail here without saying why (its Wayland driver does): never take an
      // empty error for success, which would leave a process nobody can see.
      const std::string why = SDL_GetError();
      return why.empty() ? std::string("the window has no surface to draw in") : why;
    }
    wayland_ = on_wayland();
    if (wayland_) watch_wayland_connection(window_, end_on_display_lost);
    x_display_ = x11_display_of(window_);
    if (x_display_) x11_on_connection_lost(end_on_display_lost);
    screen_saver_.attach(x_display_);
    prepare_waiting();
    return {};
  }

  void close_window() override {
    SDL_StopTextInput();
    if (window_) SDL_DestroyWindow(window_);  // also restores a changed display mode
    window_ = nullptr;
    surface_ = nullptr;
    SDL_Quit();
  }

 private:
  bool acquire_surface() {
    surface_ = SDL_GetWindowSurface(window_);
    if (!surface_) return false;
    width_ = surface_->w < SCREEN_WIDTH ? surface_->w : SCREEN_WIDTH;
    height_ = surface_->h < SCREEN_HEIGHT ? surface_->h : SCREEN_HEIGHT;
    for (int i = 0; i < 256; ++i) {
      const Rgb c = palette_rgb(i);
      lut_[i] = SDL_MapRGB(surface_->format, c.r, c.g, c.b);
    }
    return true;
  }

  void convert_row(const std::uint8_t (*pixels)[SCREEN_WIDTH], int y) {
    if (y >= height_) return;
    auto* dst = static_cast<std::uint8_t*>(surface_->pixels) +
                static_cast<std::ptrdiff_t>(y) * surface_->pitch;
    const std::uint8_t* src = pixels[y];
    const int bpp = surface_->format->BytesPerPixel;
    if (bpp == 4) {
      auto* out = reinterpret_cast<Uint32*>(dst);
      for (int x = 0; x < width_; ++x) out[x] = lut_[src[x]];
      return;
    }
    for (int x = 0; x < width_; ++x) {
      const Uint32 v = lut_[src[x]];
      std::memcpy(dst + x * bpp, &v, static_cast<std::size_t>(bpp));
    }
  }

  // On Wayland the title bar and frame (client-side, drawn by libdecor when the
  // window's state changes, e.g. on activation) appear only when the window itself is
  // next committed, which an idle game would never do: commit the picture again after
  // a window event, and twice more a little later, for the state changes that reach
  // libdecor after the event that SDL reported (activation often does).
  void commit_frame_after(bool window_event) {
    const Uint64 now = SDL_GetTicks64();
    if (window_event) {
      later_commits_ = 2;
      next_commit_ms_ = now + 200;
      repaint_all();
    } else if (later_commits_ > 0 && now >= next_commit_ms_) {
      --later_commits_;
      next_commit_ms_ = now + 800;
      repaint_all();
    }
  }

  // The window's contents were lost (uncovered, resized, restored): show it all.
  void repaint_all() {
    if (!acquire_surface()) return;
    int rows[SCREEN_HEIGHT];
    for (int y = 0; y < SCREEN_HEIGHT; ++y) rows[y] = y;
    present_rows(state().shown, rows, SCREEN_HEIGHT);
  }

  SDL_Window* window_ = nullptr;
  SDL_Surface* surface_ = nullptr;
  int width_ = SCREEN_WIDTH;
  int height_ = SCREEN_HEIGHT;
  bool active_ = false;
  Uint32 lut_[256] = {};
  void* x_display_ = nullptr;
  ScreenSaverPolicy screen_saver_;
  bool wayland_ = false;
  int later_commits_ = 0;
  Uint64 next_commit_ms_ = 0;
  bool pump_next_ = true;
  int passes_since_pump_ = 0;
  DescriptorWait x11_wait_;
  std::atomic<bool> x11_waiting_{false};
};

}  // namespace

core::Backend& core::backend() {
  static SdlWindow window;
  return window;
}

double seconds_now() {
  // The performance counter counts from system start (CLOCK_MONOTONIC on Linux).
  static const double seconds_per_tick = 1.0 / static_cast<double>(SDL_GetPerformanceFrequency());
  return static_cast<double>(SDL_GetPerformanceCounter()) * seconds_per_tick;
}
