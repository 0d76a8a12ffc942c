# A Debian package with CPack:  cpack -G DEB  in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_BINDIR=games (tools/build-deb.sh does it
# all) gives pelocades_<version>_<arch>.deb. Its run-time dependencies are worked
# out from the program by dpkg-shlibdeps.

# Debian wants the copyright file and a compressed changelog with every package;
# gzip -n leaves the time out of the file, so that builds are reproducible.
install(FILES copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The manual page is compressed the same way.
find_program(PELOCADES_GZIP gzip)
if(PELOCADES_GZIP)
  set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  set(manual_gz ${CMAKE_CURRENT_BINARY_DIR}/pelocades.6.gz)
  add_custom_command(OUTPUT ${changelog_gz}
    COMMAND ${PELOCADES_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/changelog > ${changelog_gz}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/changelog
    COMMENT "Compressing the changelog")
  add_custom_command(OUTPUT ${manual_gz}
    COMMAND ${PELOCADES_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/pelocades.6 > ${manual_gz}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/pelocades.6
    COMMENT "Compressing the manual page")
  add_custom_target(pelocades_package_docs ALL DEPENDS ${changelog_gz} ${manual_gz})
  install(FILES ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${manual_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
endif()

set(CPACK_PACKAGE_NAME pelocades)
set(CPACK_PACKAGE_VENDOR "The Pelocades developers")
set(CPACK_PACKAGE_CONTACT "The Pelocades developers <maintainers@users.noreply.c-seed-a3f9699a.example>")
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
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libdecor loads its plug-in itself, so dpkg-shlibdeps cannot see it: it draws the
# title bar and close button on Wayland where the compositor draws none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libdecor-0-plugin-1-cairo")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
