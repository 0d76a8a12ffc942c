// The DPI, frame and work area calls behind the window's scale (see dpi.h). The
// calls Windows added in 10 are looked up at run time, so the program still starts
// where they are missing (and then takes the screen's DPI).
#include "dpi.h"

#include "platform.h"
#include "scale.h"

namespace win32_dpi {

namespace {

template <typename F>
F user32_function(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return nullptr;
  // Through void (*)(), which any function pointer may be cast to and from.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

}  // namespace

UINT window_dpi(HWND window) {
  static const auto get_dpi_for_window = user32_function<GetDpiForWindowFn>("GetDpiForWindow");
  if (get_dpi_for_window && window) {
    const UINT dpi = get_dpi_for_window(window);
    if (dpi > 0) return dpi;
  }
  UINT dpi = 96;
  if (HDC screen = GetDC(nullptr)) {
    const int caps = GetDeviceCaps(screen, LOGPIXELSX);
    if (caps > 0) dpi = static_cast<UINT>(caps);
    ReleaseDC(nullptr, screen);
  }
  return dpi;
}

RECT window_rect_for_client(int w, int h, DWORD style, DWORD ex_style, UINT dpi) {
  static const auto adjust_for_dpi =
      user32_function<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
  RECT r{0, 0, w, h};
  if (!adjust_for_dpi || !adjust_for_dpi(&r, style, FALSE, ex_style, dpi))
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
  return r;
}

RECT work_area_of(const RECT& r) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  const HMONITOR monitor = MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST);
  if (monitor && GetMonitorInfoW(monitor, &info)) return info.rcWork;
  RECT area{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0))
    area = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return area;
}

int scale_for(UINT dpi, DWORD style, DWORD ex_style, const RECT& where) {
  const int wanted = core::scale_from_dpi(static_cast<double>(dpi));
  if (wanted <= 1) return 1;
  const RECT framed = window_rect_for_client(SCREEN_WIDTH, SCREEN_HEIGHT, style, ex_style, dpi);
  const int frame_w = (framed.right - framed.left) - SCREEN_WIDTH;
  const int frame_h = (framed.bottom - framed.top) - SCREEN_HEIGHT;
  const RECT area = work_area_of(where);
  return core::scale_to_fit(wanted, frame_w, frame_h, area.right - area.left,
                            area.bottom - area.top);
}

}  // namespace win32_dpi
