# Cross-building for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix:
# the posix thread model, so that std::thread and std::mutex work). Programs built here
# run on this machine through Wine, by wine-run (the tests, and the icon tool during the
# build).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELOCADES_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELOCADES_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELOCADES_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PELOCADES_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PELOCADES_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Linked statically: the C++ runtime and winpthreads are not on a player's machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine in a prefix of the build folder's own, quiet and bounded in time.
find_program(PELOCADES_WINE wine)
if(PELOCADES_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../tools/wine-run --prefix ${CMAKE_BINARY_DIR}/wine)
endif()
