# The page's icons (192 and 512 px), drawn from the game's key picture by the icon tool
# of the desktop install, built for the browser build to run under node. Included by the
# page's own rules (platform/web/CMakeLists.txt): gives the target pelocades_web_icons and
# the folder they are drawn in, PELOCADES_PAGE_ICONS (and the target's ICONS_DIR).
add_executable(pelocades_web_icon ${CMAKE_CURRENT_LIST_DIR}/icon.cpp)
target_link_libraries(pelocades_web_icon PRIVATE pelocades_artwork pelocades_platform_headless pelocades_png)
target_link_options(pelocades_web_icon PRIVATE
  -sENVIRONMENT=node -sNODERAWFS=1 -sWASM_ASYNC_COMPILATION=0 -sEXIT_RUNTIME=1)
set(PELOCADES_PAGE_ICONS ${CMAKE_CURRENT_BINARY_DIR}/icons)
add_custom_command(OUTPUT ${PELOCADES_PAGE_ICONS}/192/pelocades.png ${PELOCADES_PAGE_ICONS}/512/pelocades.png
  COMMAND ${PELOCADES_NODE} $<TARGET_FILE:pelocades_web_icon> ${PELOCADES_PAGE_ICONS}
  DEPENDS pelocades_web_icon
  COMMENT "Drawing the page's icons from the key picture"
  VERBATIM)
add_custom_target(pelocades_web_icons
  DEPENDS ${PELOCADES_PAGE_ICONS}/192/pelocades.png ${PELOCADES_PAGE_ICONS}/512/pelocades.png)
# For other folders' rules (the key probe's page): where the icons are.
set_target_properties(pelocades_web_icons PROPERTIES ICONS_DIR ${PELOCADES_PAGE_ICONS})
