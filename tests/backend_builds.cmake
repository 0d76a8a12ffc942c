# The backends as platform/README.md registers them, each configured in a build folder
# of its own made from nothing (WORK/<name>) and its program built: the null backend, the
# template a new backend starts from, whose program then gives the one-line error; and
# the system's own, with PELOCADES_BACKEND left empty. Only the program is built, so
# that the check stays cheap.
#   cmake -DSOURCE=... -DWORK=... -DGENERATOR=... -DCXX=... -DWERROR=... -P backend_builds.cmake
cmake_minimum_required(VERSION 3.25)
foreach(backend IN ITEMS null default)
  set(folder "${WORK}/${backend}")
  file(REMOVE_RECURSE "${folder}")
  set(choice -DPELOCADES_BACKEND=)
  if(NOT backend STREQUAL "default")
    set(choice -DPELOCADES_BACKEND=${backend})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${folder}" -G "${GENERATOR}"
      -DCMAKE_CXX_COMPILER=${CXX} -DPELOCADES_WERROR=${WERROR}
      -DPELOCADES_TESTS=OFF -DPELOCADES_BENCH=OFF ${choice}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${backend}: configuring failed:\n${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${folder}" --target pelocades --parallel 4
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${backend}: building the program failed:\n${out}")
  endif()
  file(STRINGS "${folder}/CMakeCache.txt" chosen REGEX "^PELOCADES_BACKEND:")
  message(STATUS "${backend}: configured and built from nothing (${chosen})")
endforeach()
execute_process(COMMAND "${WORK}/null/pelocades" RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT err MATCHES "^pelocades: cannot open a window or a full screen: ")
  message(FATAL_ERROR "the null backend's program: status ${status}, standard error: ${err}")
endif()
