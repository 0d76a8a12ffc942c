// The native Wayland backend, for the Linux backend's choice (linux_choice.cpp). No
// Wayland types here.
#pragma once

#include "backend.h"

// Connects to the compositor named by WAYLAND_DISPLAY (else wayland-0) and keeps the
// connection for the window; false when none answers. Quiet: the Wayland library's own
// complaint about a missing runtime folder is avoided. Opening the window after a
// failed connect gives why it failed, as the one-line error.
bool wayland_connect();
// Drops the connection when the Linux backend chooses X11 after all.
void wayland_disconnect();

core::Backend& wayland_backend();
