// The window's scale on a Windows desktop of high pixel density: the DPI of the
// monitor a window is on, the frame around a client area at a DPI, and the scale
// that fits. The program declares itself per-monitor aware in its manifest
// (pelocades.manifest), so Windows stretches nothing: the backend shows each screen
// pixel as a k x k block itself.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace win32_dpi {

// The DPI of the monitor the window is on: GetDpiForWindow where Windows has it
// (10, version 1607 on), else the screen's LOGPIXELSX; 96 when neither answers.
UINT window_dpi(HWND window);

// The whole window (frame and all) around a client area of w x h at the top left of
// the screen, at a DPI (AdjustWindowRectExForDpi where Windows has it).
RECT window_rect_for_client(int w, int h, DWORD style, DWORD ex_style, UINT dpi);

// The work area (the screen less its task bar) of the monitor that holds most of
// `r`, or the nearest one.
RECT work_area_of(const RECT& r);

// The scale for a window of this style at a DPI on the monitor of `where`: DPI / 96
// rounded to the nearest whole number, halves up, then lowered until the framed
// window fits the monitor's work area; never below 1.
int scale_for(UINT dpi, DWORD style, DWORD ex_style, const RECT& where);

}  // namespace win32_dpi
