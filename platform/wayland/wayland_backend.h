// The native Wayland backend's share of platform.h, which the Linux backend calls when
// it has chosen Wayland (backend_choice.h). No Wayland types here.
#pragma once

namespace wayland_backend {

// Connects to the compositor named by WAYLAND_DISPLAY (else wayland-0) and keeps the
// connection for open_screen; false when none answers. Quiet: the Wayland library's
// own complaint about a missing runtime folder is avoided.
bool connect();
// Drops the connection when the Linux backend chooses X11 after all.
void disconnect();

// After connect(): the end signals, and what open_screen needs.
void init_platform();
// open_screen's work once the size is checked: the window on the refresh thread, or
// the one-line error (why connect() failed, if it did) and status 1.
void open_screen();
// Stops the refresh thread, closes the window and the files, ends the process.
[[noreturn]] void end_program(int status);

}  // namespace wayland_backend
