# The Windows program's resources, included from install/CMakeLists.txt: the icon tool's
# pictures packed into one .ico (the tool runs under Wine through the cross-compiling
# emulator), the application manifest (pelocades.manifest) and version information,
# compiled by windres into the program; and the zip that cpack makes of the program
# and a short readme.
enable_language(RC)

# The version's four numbers for VERSIONINFO, those the project does not give as 0.
foreach(part MAJOR MINOR PATCH TWEAK)
  set(PELOCADES_VERSION_${part} 0)
  if(NOT "${PROJECT_VERSION_${part}}" STREQUAL "")
    set(PELOCADES_VERSION_${part} ${PROJECT_VERSION_${part}})
  endif()
endforeach()

set(PELOCADES_ICO ${CMAKE_CURRENT_BINARY_DIR}/pelocades.ico)
if(CMAKE_CROSSCOMPILING_EMULATOR OR NOT CMAKE_CROSSCOMPILING)
  add_custom_command(OUTPUT ${PELOCADES_ICO}
    COMMAND pelocades_icon --ico ${PELOCADES_ICO}
    DEPENDS pelocades_icon
    COMMENT "Drawing the icon from the key picture")
  add_custom_target(pelocades_ico ALL DEPENDS ${PELOCADES_ICO})
  set(PELOCADES_RC_ICON "1 ICON \"${PELOCADES_ICO}\"")
else()
  message(STATUS "Windows icon: not embedded, no way to run the icon tool (install wine)")
  set(PELOCADES_RC_ICON "")
endif()

set(PELOCADES_MANIFEST ${PROJECT_SOURCE_DIR}/platform/win32/pelocades.manifest)
set(PELOCADES_RC ${CMAKE_CURRENT_BINARY_DIR}/pelocades.rc)
configure_file(${PROJECT_SOURCE_DIR}/platform/win32/pelocades.rc.in ${PELOCADES_RC} @ONLY)
if(TARGET pelocades)
  target_sources(pelocades PRIVATE ${PELOCADES_RC})
  if(TARGET pelocades_ico)
    set_source_files_properties(${PELOCADES_RC} TARGET_DIRECTORY pelocades
      PROPERTIES OBJECT_DEPENDS ${PELOCADES_ICO})
    add_dependencies(pelocades pelocades_ico)
  endif()
  set_property(SOURCE ${PELOCADES_RC} TARGET_DIRECTORY pelocades APPEND
    PROPERTY OBJECT_DEPENDS ${PELOCADES_MANIFEST})
  # A windowed program: no console window opens when it starts.
  set_target_properties(pelocades PROPERTIES WIN32_EXECUTABLE ON)

  # The readme and the licence with Windows line endings, so that Notepad shows them
  # as they are written.
  configure_file(${PROJECT_SOURCE_DIR}/platform/win32/README.txt
    ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE
    ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
    DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME pelocades)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME pelocades-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)  # pelocades.exe, README.txt, LICENSE.txt at the top
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
