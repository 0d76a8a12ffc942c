// The Win32 backend: the game window, opened, served and closed by the core's window
// thread, and the clock and the pause.
//
// The refresh thread runs the core's refresh loop: a pass about every 10 ms, keys taken
// as they arrive and the picture presented when the program pauses. Its waits between
// passes wait for messages too and dispatch them, always without the screen lock: a
// drag of the title bar (or the window menu) runs a modal loop inside dispatching, and
// while one may run a timer is on, whose WM_TIMER the loop keeps delivering and whose
// handler runs the passes that are due. So the picture keeps changing during a drag
// and the program's thread never waits on it.
// The window procedure records keys, text and the close button in the window
// thread's own queue; a pass hands them to the core with the lock held.
//
// On a desktop of high pixel density the window follows its monitor's DPI (dpi.h):
// each screen pixel is a k x k block of the DIB, and a move to a monitor of another
// DPI changes k and the window's size around its centre.
//
// Game controllers: XInput's (xinput_pads.h), polled at the passes.
//
// What it does not do: full screen (Windows gives a window or there is no display at
// all, and then the one-line error), and signals (a windowed program has no console
// whose Ctrl+C could reach it).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "backend.h"
#include "dpi.h"
#include "input.h"
#include "palette.h"
#include "scale.h"
#include "win32_text.h"
#include "xinput_pads.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0  // Windows 8.1 on; older headers lack it
#endif

using core::state;

namespace {

constexpr wchar_t CLASS_NAME[] = L"PelocadesWindow";
constexpr DWORD STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD EX_STYLE = 0;
constexpr UINT_PTR PASS_TIMER = 1;
constexpr auto PERIOD = std::chrono::milliseconds(10);
constexpr int ICON_RESOURCE = 1;  // the program's icon in its resources (pelocades.rc)

// What the window procedure saw, for the next pass to report to the core, in order.
struct Pending {
  enum Kind { KeyDown, KeyUp, Text, Close, Activation, KeysMayBeUp } kind;
  core::Key key{};
  char32_t text = 0;
  bool active = false;
};

std::string last_error_text(const char* what) {
  const DWORD code = GetLastError();
  // Wine gives no error code when it has no display to put a window on.
  if (code == 0) return std::string(what) + " failed: no display to show a window on";
  char buf[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, buf, sizeof buf, nullptr);
  std::string text = std::string(what) + " failed (error " + std::to_string(code) + ")";
  std::string message(buf, n);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  if (!message.empty()) text += ": " + message;
  return text;
}

class Win32Window final : public core::Backend {
 public:
  void init() override {
    // A 1 ms timer resolution, so that the game's 25 ms pause and the 10 ms passes are
    // not rounded up to the default tick of 15.6 ms.
    if (!timer_period_set_) timer_period_set_ = timeBeginPeriod(1) == TIMERR_NOERROR;
  }

  void pause(int ms) override { Sleep(static_cast<DWORD>(ms)); }

  void report_fatal(const std::string& line) override;

  [[noreturn]] void exit_process(int status) override {
    if (timer_period_set_) timeEndPeriod(1);
    core::Backend::exit_process(status);
  }

  // ---- core::RefreshBackend, called by a pass with the lock held -----------------

  void handle_messages() override {
    for (const Pending& p : pending_) {
      switch (p.kind) {
        case Pending::KeyDown: core::report_key(p.key, true); break;
        case Pending::KeyUp: core::report_key(p.key, false); break;
        case Pending::Text: core::report_text(core::encode_utf8(p.text)); break;
        case Pending::Close: core::report_close(); break;
        case Pending::Activation:
          core::report_activation(p.active);
          if (p.active) report_modifiers_held();
          break;
        case Pending::KeysMayBeUp:
          // Inside a modal loop key presses went to the loop, not to us: keep only the
          // keys that are still held (either side's for Ctrl and Alt, which share a
          // virtual key).
          core::release_keys_unless([](core::Key key) {
            const UINT vk = MapVirtualKeyW(static_cast<UINT>(key.code), MAPVK_VSC_TO_VK);
            return vk != 0 && (GetAsyncKeyState(static_cast<int>(vk)) & 0x8000) != 0;
          });
          break;
      }
    }
    pending_.clear();
    key_input_ = false;
    pads_.poll(core::Clock::now());
  }

  void present_rows(const std::uint8_t (*pixels)[SCREEN_WIDTH], const int* rows,
                    int count) override {
    for (int i = 0; i < count; ++i) put_row(pixels[rows[i]], rows[i]);
    // One blit per run of consecutive rows, each k physical rows high.
    const int k = scale_;
    for (int i = 0; i < count;) {
      int j = i + 1;
      while (j < count && rows[j] == rows[j - 1] + 1) ++j;
      BitBlt(window_dc_, 0, rows[i] * k, SCREEN_WIDTH * k, (rows[j - 1] - rows[i] + 1) * k,
             memory_dc_, 0, rows[i] * k, SRCCOPY);
      i = j;
    }
    GdiFlush();
  }

  // The wait between passes: until the deadline, a wake, or (when watched) a message
  // that the key table or the key buffer take. Every message that comes is dispatched
  // here, without the lock. Waiting is also what sends the presented rows to the
  // display under Wine. Each look at the queue costs Wine a round trip to its server,
  // so the queue is looked at only when the wait says something came.
  bool wait_for_wake(core::Clock::time_point deadline, bool watch_input) override {
    for (;;) {
      const auto left = deadline - core::Clock::now();
      const DWORD ms =
          left > core::Clock::duration::zero()
              ? static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count())
              : 0;
      if (timer_on_) {
        // A pass of the timer's, inside a modal loop, waiting for drawing to pause:
        // the messages are the loop's to take.
        WaitForSingleObject(wake_event_, ms);
        return false;
      }
      const DWORD r =
          MsgWaitForMultipleObjectsEx(1, &wake_event_, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (r != WAIT_OBJECT_0 + 1) return false;  // woken, or the deadline
      pump();
      if (watch_input && key_input_) return true;
      if (core::Clock::now() >= deadline) return false;
    }
  }

  void wake() override {
    if (wake_event_) SetEvent(wake_event_);
  }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_NCCREATE) {
      self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle(hwnd, msg, wp, lp);
  }

  LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
        key_message(lp, true);
        return 0;  // Alt combinations too: neither Alt+F4, F10 nor Alt alone acts
      case WM_KEYUP:
      case WM_SYSKEYUP: key_message(lp, false); return 0;
      case WM_CHAR: {
        const char32_t c = joiner_.add(static_cast<wchar_t>(wp));
        if (c != 0) {
          pending_.push_back({Pending::Text, {}, c, false});
          key_input_ = true;
        }
        return 0;
      }
      case WM_SYSCHAR:
      case WM_SYSDEADCHAR: return 0;  // Alt with a character: no menu mnemonic, no beep
      case WM_SYSCOMMAND:
        // The keyboard's way into the system menu (F10, Alt, Alt+Space) is refused: the
        // menu would open modally. The mouse's stays, and passes go on inside it.
        if ((wp & 0xFFF0) == SC_KEYMENU) return 0;
        return with_pass_timer(hwnd, msg, wp, lp);
      case WM_NCLBUTTONDOWN:
      case WM_NCRBUTTONDOWN:
      case WM_NCLBUTTONDBLCLK:
        // The title bar, the frame and the window menu: a drag or a menu runs its modal
        // loop inside DefWindowProc.
        return with_pass_timer(hwnd, msg, wp, lp);
      case WM_ENTERSIZEMOVE:
      case WM_ENTERMENULOOP:
        start_pass_timer();  // a modal loop that started some other way
        break;
      case WM_CLOSE:
        pending_.push_back({Pending::Close, {}, 0, false});
        key_input_ = true;
        return 0;
      case WM_ACTIVATE: set_active(LOWORD(wp) != WA_INACTIVE); break;
      case WM_KILLFOCUS: set_active(false); break;
      case WM_SETFOCUS: set_active(true); break;
      case WM_EXITSIZEMOVE:
      case WM_EXITMENULOOP:
        pending_.push_back({Pending::KeysMayBeUp, {}, 0, false});
        key_input_ = true;
        if (modal_depth_ == 0) stop_pass_timer();
        break;
      case WM_TIMER:
        if (wp == PASS_TIMER) {
          timer_pass();
          return 0;
        }
        break;
      case WM_DPICHANGED: dpi_changed(LOWORD(wp), *reinterpret_cast<const RECT*>(lp)); return 0;
      case WM_ERASEBKGND: return 1;  // the picture covers the whole client area
      case WM_PAINT: {
        // Uncovered or restored: redrawn from the picture as last presented.
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        const RECT& r = ps.rcPaint;
        if (memory_dc_)
          BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, memory_dc_, r.left, r.top,
                 SRCCOPY);
        EndPaint(hwnd, &ps);
        return 0;
      }
      default: break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  // DefWindowProc for a message that may run a modal loop (a drag, a menu), with the
  // pass timer running meanwhile: the loop dispatches WM_TIMER, and the passes go on.
  // Outside such loops there is no timer, which would only wake the thread for nothing.
  LRESULT with_pass_timer(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    start_pass_timer();
    ++modal_depth_;
    const LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
    if (--modal_depth_ == 0) stop_pass_timer();
    return r;
  }

  void start_pass_timer() {
    if (!timer_on_)
      timer_on_ = SetTimer(hwnd_, PASS_TIMER, static_cast<UINT>(PERIOD.count()), nullptr) != 0;
  }

  void stop_pass_timer() {
    if (timer_on_) KillTimer(hwnd_, PASS_TIMER);
    timer_on_ = false;
  }

  // The modifier keys held as the window is activated, which Windows goes on applying to
  // the characters it makes (as X11 reports them to SDL's window on its return).
  static void report_modifiers_held() {
    static constexpr struct {
      int vk;
      core::Key key;
    } MODIFIERS[] = {
        {VK_LCONTROL, core::keys::LEFT_CTRL}, {VK_RCONTROL, core::keys::RIGHT_CTRL},
        {VK_LSHIFT, core::keys::LEFT_SHIFT},  {VK_RSHIFT, core::keys::RIGHT_SHIFT},
        {VK_LMENU, core::keys::LEFT_ALT},     {VK_RMENU, core::keys::RIGHT_ALT},
        {VK_LWIN, core::keys::LEFT_GUI},      {VK_RWIN, core::keys::RIGHT_GUI},
    };
    for (const auto& m : MODIFIERS)
      if (GetAsyncKeyState(m.vk) & 0x8000) core::report_key_held(m.key);
  }

  // Bits 16 to 23 of a key message carry the set-1 code, bit 24 the E0 prefix.
  void key_message(LPARAM lp, bool down) {
    const int scan = static_cast<int>((static_cast<DWORD>(lp) >> 16) & 0xFF);
    const bool extended = (static_cast<DWORD>(lp) >> 24) & 1;
    if (scan <= 0 || scan >= 128) return;
    key_input_ = true;
    pending_.push_back({down ? Pending::KeyDown : Pending::KeyUp, core::Key{scan, extended}, 0, false});
  }

  void set_active(bool active) {
    if (active == active_) return;
    active_ = active;
    key_input_ = true;
    pending_.push_back({Pending::Activation, {}, 0, active});
  }

  void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }

  // A pass from the timer, while a modal loop (a drag, a menu) holds the thread inside
  // wait_for_wake and the refresh loop cannot run: about every 10 ms, and one at a time.
  void timer_pass() {
    if (in_timer_pass_) return;
    const auto now = core::Clock::now();
    if (now < next_timer_pass_) return;
    next_timer_pass_ = now + PERIOD;
    in_timer_pass_ = true;
    {
      std::unique_lock lk(core::screen_mutex());
      core::refresh_pass(*this, lk, now, core::default_defer_policy(), ending_);
    }
    in_timer_pass_ = false;
  }

  // Screen row y into the DIB: each pixel a k x k block of its palette index (GDI then
  // maps them alike: never a blend).
  void put_row(const std::uint8_t* src, int y) {
    const int k = scale_;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(SCREEN_WIDTH) * k;
    core::widen_row(src, k, nullptr, 1, bits_ + y * k * stride, stride, SCREEN_WIDTH * k, k);
  }

  // An 8-bit top-down DIB section of 640k x 480k whose colour table is the palette,
  // selected into the memory DC in place of the one before (deleted): the screen's
  // bytes are copied in as they are, and GDI maps them to the display's colours.
  std::string make_picture(int k) {
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colours[256];
    } info{};
    info.header.biSize = sizeof info.header;
    info.header.biWidth = SCREEN_WIDTH * k;
    info.header.biHeight = -SCREEN_HEIGHT * k;
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    info.header.biCompression = BI_RGB;
    info.header.biClrUsed = 256;
    for (int i = 0; i < 256; ++i) {
      const Rgb c = palette_rgb(i);
      info.colours[i] = RGBQUAD{c.b, c.g, c.r, 0};
    }
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(window_dc_, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
    if (!dib || !bits) {
      std::string why = last_error_text("CreateDIBSection");
      if (dib) DeleteObject(dib);
      return why;
    }
    std::memset(bits, 0, static_cast<std::size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT * k * k);
    if (!memory_dc_) {
      memory_dc_ = CreateCompatibleDC(window_dc_);
      if (!memory_dc_) {
        DeleteObject(dib);
        return last_error_text("CreateCompatibleDC");
      }
      old_bitmap_ = SelectObject(memory_dc_, dib);
    } else {
      SelectObject(memory_dc_, dib);
    }
    if (dib_) DeleteObject(dib_);
    dib_ = dib;
    bits_ = static_cast<std::uint8_t*>(bits);
    scale_ = k;
    return {};
  }

  // The window went to a monitor of another DPI (Windows sends this to a per-monitor
  // aware window only): the scale for that monitor, and the window resized around its
  // centre to match. Its picture is redrawn at the new scale from what was shown. If
  // no picture can be made at the new scale, the old one stays, and the window keeps
  // its size for it (with the frame of the new DPI).
  void dpi_changed(UINT dpi, const RECT& suggested) {
    const int wanted = win32_dpi::scale_for(dpi, STYLE, EX_STYLE, suggested);
    if (wanted != scale_ && make_picture(wanted).empty()) {
      // The refresh thread is this thread: what it last showed is not changing now.
      const auto& shown = state().shown;
      for (int y = 0; y < SCREEN_HEIGHT; ++y) put_row(shown[y], y);
    }
    const int k = scale_;
    const RECT framed = win32_dpi::window_rect_for_client(SCREEN_WIDTH * k, SCREEN_HEIGHT * k,
                                                          STYLE, EX_STYLE, dpi);
    RECT now{};
    GetWindowRect(hwnd_, &now);
    const RECT area = win32_dpi::work_area_of(suggested);
    const core::Rect r = core::resized_around_centre(
        {now.left, now.top, now.right - now.left, now.bottom - now.top}, framed.right - framed.left,
        framed.bottom - framed.top,
        {area.left, area.top, area.right - area.left, area.bottom - area.top});
    SetWindowPos(hwnd_, nullptr, r.x, r.y, r.w, r.h, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd_, nullptr, FALSE);
  }

 public:
  std::string open_window() override {
    wake_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(ICON_RESOURCE));
    wc.lpszClassName = CLASS_NAME;
    if (!RegisterClassExW(&wc)) return last_error_text("RegisterClassEx");

    // The whole window around a 640 x 480 client area, placed so that the client
    // area is centred on the primary screen.
    RECT r{0, 0, SCREEN_WIDTH, SCREEN_HEIGHT};
    AdjustWindowRectEx(&r, STYLE, FALSE, EX_STYLE);
    const int screen_w = GetSystemMetrics(SM_CXSCREEN);
    const int screen_h = GetSystemMetrics(SM_CYSCREEN);
    const int x = (screen_w - SCREEN_WIDTH) / 2 + r.left;
    const int y = (screen_h - SCREEN_HEIGHT) / 2 + r.top;

    std::wstring title;
    if (!win32_text::utf16_from_utf8(state().title, title)) title = L"Pelocades";
    SetLastError(0);
    hwnd_ = CreateWindowExW(EX_STYLE, CLASS_NAME, title.c_str(), STYLE, x, y, r.right - r.left,
                            r.bottom - r.top, nullptr, nullptr, instance, this);
    if (!hwnd_) return last_error_text("CreateWindowEx");

    // On a monitor of high DPI: the window at its scale, its client area centred as
    // before. It is not shown yet, so nobody sees the first size.
    RECT placed{};
    GetWindowRect(hwnd_, &placed);
    const UINT dpi = win32_dpi::window_dpi(hwnd_);
    const int k = win32_dpi::scale_for(dpi, STYLE, EX_STYLE, placed);
    if (k > 1) {
      const RECT s = win32_dpi::window_rect_for_client(SCREEN_WIDTH * k, SCREEN_HEIGHT * k, STYLE,
                                                       EX_STYLE, dpi);
      SetWindowPos(hwnd_, nullptr, (screen_w - SCREEN_WIDTH * k) / 2 + s.left,
                   (screen_h - SCREEN_HEIGHT * k) / 2 + s.top, s.right - s.left, s.bottom - s.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }

    window_dc_ = GetDC(hwnd_);
    if (!window_dc_) return last_error_text("GetDC");
    if (std::string why = make_picture(k); !why.empty()) return why;

    pads_.load();
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    SetForegroundWindow(hwnd_);
    BringWindowToTop(hwnd_);
    UpdateWindow(hwnd_);
    return {};
  }

  void close_window() override {
    if (hwnd_) stop_pass_timer();
    if (memory_dc_) {
      SelectObject(memory_dc_, old_bitmap_);
      DeleteDC(memory_dc_);
    }
    if (dib_) DeleteObject(dib_);
    memory_dc_ = nullptr;
    dib_ = nullptr;
    bits_ = nullptr;
    // The window itself goes with the process, at once. Destroying or hiding it first
    // would add nothing, and under Wine without a window manager either keeps the
    // program waiting for about 2 s.
  }

 private:
  // Timer passes run inside modal loops, never while the refresh loop stops: they put
  // presenting off within the policy's bound alone.
  const std::atomic<bool> ending_{false};
  bool timer_period_set_ = false;
  HWND hwnd_ = nullptr;
  HDC window_dc_ = nullptr;
  HDC memory_dc_ = nullptr;
  HBITMAP dib_ = nullptr;
  HGDIOBJ old_bitmap_ = nullptr;
  std::uint8_t* bits_ = nullptr;
  int scale_ = 1;  // each screen pixel a scale_ x scale_ block in the DIB and the window

  // The refresh thread's own: the procedure writes them, a pass reads them.
  std::vector<Pending> pending_;
  bool active_ = true;  // as the core starts
  win32_text::Utf16Joiner joiner_;
  bool key_input_ = false;  // something for the key table or the key buffer came
  HANDLE wake_event_ = nullptr;
  core::Clock::time_point next_timer_pass_{};
  bool in_timer_pass_ = false;
  bool timer_on_ = false;
  int modal_depth_ = 0;
  XInputPads pads_;
};

}  // namespace

core::Backend& core::backend() {
  static Win32Window window;
  return window;
}

// The one-line error: to standard error, and in a message box as well when there is no
// console or redirected standard error to show it (a program started from Explorer).
void Win32Window::report_fatal(const std::string& line) {
  core::Backend::report_fatal(line);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  const bool has_stderr =
      err && err != INVALID_HANDLE_VALUE && GetFileType(err) != FILE_TYPE_UNKNOWN;
  if (!has_stderr && !GetConsoleWindow()) {
    std::wstring text;
    if (!win32_text::utf16_from_utf8(line, text)) text = L"pelocades: cannot open a window";
    MessageBoxW(nullptr, text.c_str(), L"Pelocades", MB_OK | MB_ICONERROR);
  }
}

double seconds_now() {
  // The performance counter counts from system start.
  static const double seconds_per_tick = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return 1.0 / static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) * seconds_per_tick;
}
