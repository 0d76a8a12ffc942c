// Noticing that the Wayland compositor has gone away without relying on SDL's event
// pump, which can spin for good inside libdecor's dispatch once the connection has
// broken (libdecor 0.1). No Wayland types here.
#pragma once

#include <SDL.h>

// Watches the window's Wayland connection on a thread of its own and calls `on_lost`
// there as soon as the compositor's end closes; `on_lost` must not return. The
// watcher holds its own descriptor for the connection's socket, so that SDL closing
// the connection at the program's normal end is no hang-up. Gives false when the
// window is not on Wayland or libwayland-client cannot be reached.
bool watch_wayland_connection(SDL_Window* window, void (*on_lost)());
