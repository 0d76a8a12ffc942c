# What a Windows build needs beyond the common rules, included from the top-level
# CMakeLists.txt before the tests are looked for: GoogleTest built from Debian's source
# package (there is no MinGW build of it), and a small, stripped, static program.

if(PELOCADES_TESTS AND NOT TARGET GTest::gtest_main)
  set(PELOCADES_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
      "GoogleTest's source tree, built along with the tests (Debian: googletest)")
  if(EXISTS ${PELOCADES_GOOGLETEST_SOURCE}/CMakeLists.txt)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${PELOCADES_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest_main)  # newer GoogleTest defines it itself
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  endif()
endif()

if(MINGW)
  # Release builds lose their symbols: the program is then about 400 KB.
  add_link_options($<$<CONFIG:Release,MinSizeRel>:-s>)
endif()

if(MINGW)
  # Address-space layout randomisation (with 64-bit addresses), no execution from data
  # pages, and no link time in the header, so that two builds give the same bytes.
  add_link_options(LINKER:--dynamicbase LINKER:--nxcompat LINKER:--high-entropy-va
    LINKER:--no-insert-timestamp)
endif()
