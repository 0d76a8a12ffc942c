# GoogleTest built from Debian's source package (googletest), for the builds that have no
# GoogleTest of the system's to link: the Windows build (there is no MinGW build of it)
# and the browser build's unit tests under node. Gives GTest::gtest_main where the
# sources are there, and nothing where they are not.
if(NOT TARGET GTest::gtest_main)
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
