# The Windows installer, pelocades-<version>-win64.msi in the build folder, made from
# install/pelocades.wxs by msitools' wixl through tools/dist-msi.py, with the program,
# when wixl is installed. It holds what the zip holds; dated the release's day, so that
# a rebuild gives the same bytes (tools/release.sh dates its own the commit's).
find_program(PELOCADES_WIXL wixl)
find_program(PELOCADES_PYTHON3 python3)
if(NOT PELOCADES_WIXL OR NOT PELOCADES_PYTHON3 OR NOT TARGET pelocades OR NOT TARGET pelocades_ico)
  message(STATUS "Windows installer: not built, for want of wixl (msitools), python3 or a way to draw the icon")
  return()
endif()
set(PELOCADES_MSI ${PROJECT_BINARY_DIR}/pelocades-${PROJECT_VERSION}-win64.msi)
add_custom_command(OUTPUT ${PELOCADES_MSI}
  COMMAND ${PELOCADES_PYTHON3} ${PROJECT_SOURCE_DIR}/tools/dist-msi.py ${PELOCADES_MSI}
    --version ${PROJECT_VERSION} --icon ${PELOCADES_ICO} --epoch ${PELOCADES_RELEASE_EPOCH}
    $<TARGET_FILE:pelocades> ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
  DEPENDS pelocades ${PELOCADES_ICO} ${CMAKE_CURRENT_BINARY_DIR}/README.txt
    ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt ${CMAKE_CURRENT_SOURCE_DIR}/pelocades.wxs
    ${PROJECT_SOURCE_DIR}/tools/dist-msi.py
  COMMENT "Building the Windows installer")
add_custom_target(pelocades_msi ALL DEPENDS ${PELOCADES_MSI})
