# A Debian package with CPack:  cpack -G DEB  in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_BINDIR=games (tools/check-deb.sh and
# tools/release.sh do it all) gives pelocades_<version>_<arch>.deb. Its run-time
# dependencies are worked out from the program by dpkg-shlibdeps.

# Who signs the package and its changelog: the authors as a body, no one person.
set(PELOCADES_MAINTAINER "The Pelocades authors <authors@pelocades.example>")

# Debian wants the copyright file (machine-readable, with the licence's text from
# LICENSE) and a compressed changelog (made from CHANGELOG.md) with every package.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" licence "${licence}")  # the text only
string(REGEX REPLACE "\n$" "" licence "${licence}")
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")  # an empty line is " ."
string(REGEX REPLACE "\n" "\n " licence "${licence}")
set(PELOCADES_LICENSE_TEXT " ${licence}")
configure_file(copyright.in ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog)
pelocades_debian_changelog(pelocades "${PELOCADES_MAINTAINER}" ${changelog})
# The manual page names the licence's file by its full path, which is known only when
# installing (cmake --install --prefix may change it): the page is made here with that
# path left as @PELOCADES_DOCDIR@, and written and compressed when installing.
set(manual ${CMAKE_CURRENT_BINARY_DIR}/pelocades.6.in)
set(PELOCADES_DOCDIR "@PELOCADES_DOCDIR@")
configure_file(pelocades.6.in ${manual} @ONLY)
# Both are compressed with gzip -n, which leaves the time out of the file, so that
# builds are reproducible.
find_program(PELOCADES_GZIP gzip)
if(PELOCADES_GZIP)
  set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog_gz}
    COMMAND ${PELOCADES_GZIP} -9nc ${changelog} > ${changelog_gz}
    DEPENDS ${changelog}
    COMMENT "Compressing the changelog")
  add_custom_target(pelocades_package_docs ALL DEPENDS ${changelog_gz})
  install(FILES ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(CODE "
    set(PELOCADES_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
    if(NOT IS_ABSOLUTE \"\${PELOCADES_DOCDIR}\")
      set(PELOCADES_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/\${PELOCADES_DOCDIR}\")
    endif()
    configure_file(\"${manual}\" \"${CMAKE_CURRENT_BINARY_DIR}/pelocades.6\" @ONLY)
    execute_process(COMMAND \"${PELOCADES_GZIP}\" -9nc \"${CMAKE_CURRENT_BINARY_DIR}/pelocades.6\"
      OUTPUT_FILE \"${CMAKE_CURRENT_BINARY_DIR}/pelocades.6.gz\" COMMAND_ERROR_IS_FATAL ANY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man6\"
         TYPE FILE FILES \"${CMAKE_CURRENT_BINARY_DIR}/pelocades.6.gz\")
  ")
endif()

# A stripped install (cpack's, or cmake --install --strip) also loses the .comment
# section, the compilers' names and versions, as Debian's own packages do.
if(CMAKE_OBJCOPY)
  set(stripped "${CMAKE_INSTALL_BINDIR}/pelocades")
  get_property(module_dir GLOBAL PROPERTY PELOCADES_X11_MODULE_DIR)  # platform/linux/
  if(module_dir)
    list(APPEND stripped "${module_dir}/pelocades-x11.so")
  endif()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(file ${stripped})
        set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\")
        if(NOT IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\" AND EXISTS \"\${file}\")
          execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
            --remove-section=.note \"\${file}\" COMMAND_ERROR_IS_FATAL ANY)
        endif()
      endforeach()
    endif()
  ")
endif()

set(CPACK_PACKAGE_NAME pelocades)
set(CPACK_PACKAGE_VENDOR "The Pelocades authors")
set(CPACK_PACKAGE_CONTACT "${PELOCADES_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-screen endurance game: hold the Space bar")
set(CPACK_PACKAGE_DESCRIPTION "Hold the Space bar down for as long as you can. While you hold it\n\
the key on the screen is shown pressed and your time counts up; let go, and a\n\
time better than your best is kept for next time.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY pelocades)
# The package is made by installing into a staging folder with the final prefix, so
# that the desktop entry and the launcher name /usr paths, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The folders CPack makes itself are rwxr-xr-x whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libdecor loads its plug-in itself, so dpkg-shlibdeps cannot see it: it draws the
# title bar and close button on Wayland where the compositor draws none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libdecor-0-plugin-1-cairo")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
