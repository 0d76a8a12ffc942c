// The SDL2 backend on X11: the game window, opened, served and closed by the core's
// refresh thread (every SDL video call stays on that one thread). SDL types stay in
// platform/sdl/. In the Linux build it is the X11 module (pelocades-x11.so), which the
// Linux backend loads when it chooses X11; in an `sdl` build, the whole backend.
//
// Limitations: X11 only. SDL's Wayland driver is refused (it offers no plain window
// surface, only OpenGL ES through a texture: about 100 MB more memory): on Wayland the
// Linux build has its native backend. An 8-bit (palette) display is refused with the
// one-line error. The scale of a high-density desktop is read once at start: a window
// moved to a screen of another density, or a setting changed while the game runs,
// keeps the scale it started with. Game controllers are SDL's (sdl_pads.h): those its
// database knows, read by the passes.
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
#include "input.h"
#include "keymap.h"
#include "palette.h"
#include "posix_backend.h"
#include "scale.h"
#include "sdl_pads.h"
#include "x11_display.h"
#include "x11_events.h"
#include "x11_placement.h"
#include "x11_scale.h"

using core::state;

// A pixel of a 24- or 16-bit surface is the low bytes of SDL_MapRGB's word.
static_assert(std::endian::native == std::endian::little, "the pixel path assumes little-endian");

namespace {

class X11Backend final : public PosixBackend {
 public:
  void init() override {
    // Signals are ours (a prompt, orderly end); SDL must not turn them into SDL_QUIT.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The plain X11 window surface: no OpenGL context, far less memory and start-up.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The close button is the game's business, never a reason for SDL to quit.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // SDL's Wayland driver is never tried: Wayland is the native backend's.
    if (!std::getenv("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,KMSDRM,offscreen");
    // The screen saver is the desktop's business except during a hold (holding).
    ScreenSaverPolicy::allow_by_default();
    PosixBackend::init();
  }

  void handle_messages() override {
    if (pump_needed()) {
      SDL_PumpEvents();
      pump_next_ = false;
      passes_since_pump_ = 0;
    }
    pads_.update();  // a controller's device is not the X connection
    // Peek, not poll: SDL_PollEvent would pump again for every event it returns.
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
      switch (e.type) {
        case SDL_WINDOWEVENT:
          switch (e.window.event) {
            case SDL_WINDOWEVENT_CLOSE: core::report_close(); break;
            case SDL_WINDOWEVENT_FOCUS_GAINED: core::report_activation(true); break;
            case SDL_WINDOWEVENT_FOCUS_LOST: core::report_activation(false); break;
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_RESTORED: repaint_all(); break;
            default: break;
          }
          break;
        case SDL_SYSWMEVENT:
          if (x11_is_frame_change(e.syswm.msg, x_window_)) frame_changed();
          switch (x11_grab_change(e.syswm.msg)) {
            case X11Grab::Began: grabbed_ = true; break;
            case X11Grab::Ended:
              grabbed_ = false;
              look_at_server_ = true;  // a release just before the end was not seen
              break;
            case X11Grab::NoChange: break;
          }
          break;
        case SDL_KEYDOWN:
          // The X server sends keys to the window that has the keyboard: a press means
          // the window is active, also where SDL reports the focus it gained late.
          core::report_activation(true);
          core::report_key(core::key_from_hid(static_cast<int>(e.key.keysym.scancode)), true);
          break;
        case SDL_KEYUP:
          core::report_key(core::key_from_hid(static_cast<int>(e.key.keysym.scancode)), false);
          break;
        case SDL_TEXTINPUT: core::report_text(e.text.text); break;
        default: pads_.handle(e); break;
      }
    }
    if (grabbed_ || look_at_server_) let_go_of_keys_up_on_server();
  }

  void holding(bool held) override { screen_saver_.keys_held(held); }

  void present_rows(const std::uint8_t (*pixels)[SCREEN_WIDTH], const int* rows,
                    int count) override {
    if (!surface_ && !acquire_surface()) return;
    if (SDL_MUSTLOCK(surface_)) SDL_LockSurface(surface_);
    for (int i = 0; i < count; ++i) convert_row(pixels, rows[i]);
    if (SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);
    // One rectangle per run of consecutive rows, each row k physical rows high.
    const int k = scale_;
    SDL_Rect rects[SCREEN_HEIGHT];
    int n = 0;
    for (int i = 0; i < count; ++i) {
      const int top = rows[i] * k;
      if (top >= height_) continue;
      const int h = top + k <= height_ ? k : height_ - top;
      if (n > 0 && rects[n - 1].y + rects[n - 1].h == top)
        rects[n - 1].h += h;
      else
        rects[n++] = SDL_Rect{0, top, width_, h};
    }
    SDL_UpdateWindowSurfaceRects(window_, rects, n);
    // Waiting for the X server's reply may have queued events inside Xlib, where the
    // socket no longer shows them.
    pump_next_ = true;
  }

  // Between passes. On X11 the wait watches the connection, so that a key reaches the
  // key table when it arrives, and a pipe for wake(); on SDL's other drivers it is the
  // core's own.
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
  // While another client grabs the keyboard (and once more after), the keys held are
  // checked against the X server, one round trip a pass: what it no longer holds was
  // let go during the grab, and is released. A key whose keycode is not known reads as
  // let go, as does every key when the server cannot be asked. SDL still thinks such a
  // key held; its next press comes as a repeat, which holds it again.
  void let_go_of_keys_up_on_server() {
    look_at_server_ = false;
    if (!core::held_keys().any()) return;
    unsigned char server[32] = {};
    const bool known = x11_query_keymap(x_display_, server);
    pump_next_ = true;  // the reply's wait may have queued events inside Xlib
    core::release_keys_unless([&](core::Key key) {
      const int keycode = known ? x11_keycode_of(x_display_, key) : 0;
      return keycode > 0 && (server[keycode / 8] >> (keycode % 8) & 1) != 0;
    });
  }

  // Once the window is open: leaves out the pointer events that would otherwise wake
  // the refresh thread for nothing (every pointer move anywhere on the screen reaches
  // the program through SDL's XInput 2 selection), and waits on the X connection.
  void prepare_waiting() {
    if (!x_display_) return;
    x11_leave_out_pointer(window_, x_display_);
    x11_waiting_ = x11_wait_.usable();
  }

  // A pass pumps SDL's events only when the X connection may have some: after an X
  // request of our own, when the socket is readable or Xlib has events queued, and
  // every tenth pass anyway, for what SDL does on timers (deferred focus changes,
  // input-method messages, the screen-saver tickle). On SDL's other drivers every pass
  // pumps. Most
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
      return display && *display ? std::string("cannot connect to the X display ") + display
                                 : std::string("no X display (DISPLAY is not set): this build runs on X11");
    }
    if (std::string why = prepare_display(); !why.empty()) return why;
    const char* title = state().title.c_str();
    const Uint32 flags = SDL_WINDOW_INPUT_FOCUS;
    desktop_scale_ = desktop_scale_for_driver();
    scale_ = scale_fitting();
    const core::Rect place = first_place(SCREEN_WIDTH * scale_, SCREEN_HEIGHT * scale_);
    // Hidden until its scale and place are settled: a window manager tells the frame it
    // will put around a window only once the window exists.
    window_ = SDL_CreateWindow(title, place.x, place.y, SCREEN_WIDTH * scale_,
                               SCREEN_HEIGHT * scale_, flags | SDL_WINDOW_HIDDEN);
    if (window_) {
      fit_to_desktop();
      SDL_ShowWindow(window_);
    } else {
      std::string why = SDL_GetError();
      scale_ = 1;
      window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 SCREEN_WIDTH, SCREEN_HEIGHT,
                                 flags | SDL_WINDOW_SHOWN | SDL_WINDOW_FULLSCREEN);
      if (!window_) return why;
    }
    SDL_RaiseWindow(window_);
    SDL_StartTextInput();
    {
      // Whether it has the keyboard from the start; the program's thread waits for the
      // window to open, so the lock is free.
      std::lock_guard lk(core::screen_mutex());
      core::report_activation((SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0);
    }
    if (!acquire_surface()) {
      // SDL may fail here without saying why: never take an empty error for success,
      // which would leave a process nobody can see.
      const std::string why = SDL_GetError();
      return why.empty() ? std::string("the window has no surface to draw in") : why;
    }
    x_display_ = x11_display_of(window_);
    x_window_ = x11_window_of(window_);
    if (x_display_) x11_on_connection_lost(end_on_display_lost);
    // The X events themselves, for the focus changes that another client's keyboard
    // grab causes, which SDL does not report.
    if (x_display_) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    screen_saver_.attach(x_display_);
    prepare_waiting();
    pads_.start();
    return {};
  }

  void close_window() override {
    SDL_StopTextInput();
    if (window_) SDL_DestroyWindow(window_);  // also restores a changed display mode
    window_ = nullptr;
    surface_ = nullptr;
    pads_.stop();
    SDL_Quit();
  }

 private:
  // The scale the desktop asks for: on X11 what its own programs read; SDL's other
  // drivers scale nothing on this path.
  static int desktop_scale_for_driver() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || SDL_strcasecmp(driver, "x11") != 0) return 1;
    return x11_desktop_scale();
  }

  // The desktop's scale lowered until the window fits the first display's work area
  // (the screen less its panels), before anything is known of a frame.
  int scale_fitting() const {
    if (desktop_scale_ <= 1) return 1;
    SDL_Rect area{};
    if (SDL_GetDisplayUsableBounds(0, &area) != 0) area = SDL_Rect{0, 0, 0, 0};
    return core::scale_to_fit(desktop_scale_, 0, 0, area.w, area.h);
  }

  // Where the window first goes: centred on the first display (on an axis where the
  // display is smaller, at its edge). Without a window manager it stays there.
  static core::Rect first_place(int w, int h) {
    SDL_Rect b{};
    if (SDL_GetDisplayBounds(0, &b) != 0 || b.w <= 0 || b.h <= 0)
      return {static_cast<int>(SDL_WINDOWPOS_CENTERED), static_cast<int>(SDL_WINDOWPOS_CENTERED),
              w, h};
    return core::placed_in_area({b.x, b.y, b.w, b.h}, w, h, {});
  }

  // With a window manager (X11), before the window is shown: the scale and the place
  // from the work area of the window's monitor and the frame the manager will put
  // around it, which it is asked for. Its answer comes within a round trip through it
  // (openbox: about a millisecond); one that is slow or never comes holds the window
  // back no more than a blink, and is taken when it comes (frame_changed).
  void fit_to_desktop() {
    x_display_ = x11_display_of(window_);
    x_window_ = x11_window_of(window_);
    if (!x_display_ || !x_window_) return;
    const X11Desktop desk = x11_desktop(x_display_);
    if (!desk.window_manager) return;
    SDL_Rect b{};
    const int index = SDL_GetWindowDisplayIndex(window_);
    if (index < 0 || SDL_GetDisplayBounds(index, &b) != 0) return;
    work_area_ = core::work_area_on({b.x, b.y, b.w, b.h}, desk.work_area);
    core::Frame frame;
    if (desk.tells_frame)
      x11_ask_frame_extents(x_display_, x_window_, std::chrono::milliseconds(200), frame);
    managed_ = true;
    fit(frame);
  }

  // The window manager set the window's frame: where it differs from the one the window
  // was fitted with (it came late, or changed), the window is fitted again, once, so
  // that a manager that keeps changing it cannot keep the window moving.
  void frame_changed() {
    core::Frame frame;
    if (!managed_ || refitted_ || !x11_frame_extents(x_display_, x_window_, frame)) return;
    if (frame.left == frame_.left && frame.right == frame_.right && frame.top == frame_.top &&
        frame.bottom == frame_.bottom)
      return;
    refitted_ = true;
    fit(frame);
    pump_next_ = true;  // the moves' replies may have queued events inside Xlib
  }

  // The largest scale at which the window with `frame` fits the work area, and the
  // place there for it (core/scale.h).
  void fit(const core::Frame& frame) {
    frame_ = frame;
    const int k = core::scale_to_fit(desktop_scale_, frame.left + frame.right,
                                     frame.top + frame.bottom, work_area_.w, work_area_.h);
    if (k != scale_) {
      scale_ = k;
      SDL_SetWindowSize(window_, SCREEN_WIDTH * k, SCREEN_HEIGHT * k);
      if (surface_) repaint_all();  // a surface of the new size
    }
    const core::Rect r =
        core::placed_in_area(work_area_, SCREEN_WIDTH * k, SCREEN_HEIGHT * k, frame);
    // The window manager puts the frame's corner where the X window is moved to.
    if (!(SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN)) {
      // SDL hears of the place from the window manager's answer.
      x11_move_unmapped(x_display_, x_window_, r.x - frame.left, r.y - frame.top);
      return;
    }
    // SDL takes the client area's place and moves the X window by the frame it knows.
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right);
    SDL_SetWindowPosition(window_, r.x - frame.left + left, r.y - frame.top + top);
  }

  bool acquire_surface() {
    surface_ = SDL_GetWindowSurface(window_);
    if (!surface_) return false;
    const int w = SCREEN_WIDTH * scale_, h = SCREEN_HEIGHT * scale_;
    width_ = surface_->w < w ? surface_->w : w;
    height_ = surface_->h < h ? surface_->h : h;
    for (int i = 0; i < 256; ++i) {
      const Rgb c = palette_rgb(i);
      lut_[i] = SDL_MapRGB(surface_->format, c.r, c.g, c.b);
    }
    return true;
  }

  // Screen row y into the surface, each pixel a k x k block.
  void convert_row(const std::uint8_t (*pixels)[SCREEN_WIDTH], int y) {
    const int top = y * scale_;
    if (top >= height_) return;
    auto* dst = static_cast<std::uint8_t*>(surface_->pixels) +
                static_cast<std::ptrdiff_t>(top) * surface_->pitch;
    core::widen_row(pixels[y], scale_, lut_, surface_->format->BytesPerPixel, dst, surface_->pitch,
                    width_, height_ - top);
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
  int desktop_scale_ = 1;
  int scale_ = 1;             // each screen pixel a scale_ x scale_ block in the window
  int width_ = SCREEN_WIDTH;  // the part of the surface the picture covers
  int height_ = SCREEN_HEIGHT;
  std::uint32_t lut_[256] = {};
  void* x_display_ = nullptr;
  unsigned long x_window_ = 0;
  // Under a window manager: the work area of the window's monitor, the frame the window
  // was last fitted with, and whether it has been fitted again after it was shown.
  bool managed_ = false;
  core::Rect work_area_{};
  core::Frame frame_{};
  bool refitted_ = false;
  ScreenSaverPolicy screen_saver_;
  SdlPads pads_;
  bool pump_next_ = true;
  int passes_since_pump_ = 0;
  DescriptorWait x11_wait_;
  std::atomic<bool> x11_waiting_{false};
  // Another client grabs the keyboard (from the focus leaving for the grab to its
  // end): the keys held are checked against the server on every pass.
  bool grabbed_ = false;
  bool look_at_server_ = false;  // once more, at the first pass after a grab
};

}  // namespace

// The backend's one entry point: the X11 module's (pelocades-x11.so), which the Linux
// backend looks for in the module's file before it loads it (linux/x11_module.cpp); in
// an `sdl` build, what core::backend() gives (sdl_entry.cpp).
extern "C" __attribute__((visibility("default"))) core::Backend* pelocades_x11_backend() {
  static X11Backend backend;
  return &backend;
}
