# Every backend, one line each. The name is its folder's (platform/<name>/, whose
# CMakeLists.txt builds pelocades_platform_<name> with pelocades_add_backend and
# registers its tests). DEFAULT: the CMake condition under which it is the system's own
# (the first line whose condition holds). CHOOSES: the window systems it picks among
# as the program starts, tried in this order (platform/linux/display_systems.h).
# PELOCADES_BACKEND takes any of these names; nothing else lists them.
pelocades_backend(win32 DEFAULT WIN32)
pelocades_backend(web DEFAULT EMSCRIPTEN)
pelocades_backend(linux DEFAULT UNIX CHOOSES x11 wayland)
pelocades_backend(sdl)
pelocades_backend(null)
