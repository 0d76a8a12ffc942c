// The Wayland connection under SDL's window, watched for the compositor's hang-up
// (posix/hang_up_watch.h). No Wayland types here.
#pragma once

#include <SDL.h>

// Gives false when the window is not on Wayland or libwayland-client cannot be reached.
bool watch_wayland_connection(SDL_Window* window, void (*on_lost)());
