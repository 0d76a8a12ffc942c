// Noticing that a display server's end of a connection has closed without relying on
// the window system's own event pump (SDL's can spin for good inside libdecor's
// dispatch once a Wayland connection has broken).
#pragma once

// Watches a copy of the socket `fd` on a thread of its own and calls `on_lost` there
// as soon as the other end closes; `on_lost` must not return. The copy is the
// watcher's own, so that the window system closing the connection at the program's
// normal end is no hang-up. Gives false when the socket cannot be copied.
bool watch_for_hang_up(int fd, void (*on_lost)());
