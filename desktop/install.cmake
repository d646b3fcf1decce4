# What `cmake --install` puts in place besides the executables: the desktop entry, the icons in
# the hicolor theme, the AppStream metainfo and the manual pages (compressed, as Debian wants
# them). Included by shell.cmake, so only when the desktop executable is built.
include(GNUInstallDirs)

set(DEPTHDECK_APP_ID "com.korvane.depthdeck")
set(DEPTHDECK_DATA_DIR "${CMAKE_CURRENT_SOURCE_DIR}/data")

install(TARGETS depthdeck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${DEPTHDECK_DATA_DIR}/${DEPTHDECK_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

configure_file(${DEPTHDECK_DATA_DIR}/${DEPTHDECK_APP_ID}.metainfo.xml.in
               ${CMAKE_CURRENT_BINARY_DIR}/${DEPTHDECK_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${DEPTHDECK_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

foreach(size 16 32 48 64 128 256)
  install(FILES ${DEPTHDECK_ICON_DIR}/depthdeck-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${DEPTHDECK_APP_ID}.png)
endforeach()

find_program(DEPTHDECK_GZIP gzip REQUIRED)
set(DEPTHDECK_MAN_PAGES)
foreach(page depthdeck depthdeck-relay-sim)
  # The pages are read as they are (man ./desktop/man/depthdeck.1), so each carries the version
  # itself in its title line; a version bump that misses one stops the configure.
  set(page_source ${CMAKE_CURRENT_SOURCE_DIR}/man/${page}.1)
  file(STRINGS ${page_source} page_title REGEX "^\\.TH ")
  if(NOT page_title MATCHES "\"depthdeck ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "${page_source}: the .TH line must name \"depthdeck ${PROJECT_VERSION}\" "
                        "(the project's version), not: ${page_title}")
  endif()
  configure_file(${page_source} ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1 COPYONLY)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz
    COMMAND ${DEPTHDECK_GZIP} -9 -n -f -k ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1
    COMMENT "Compressing the manual page ${page}.1"
    VERBATIM)
  list(APPEND DEPTHDECK_MAN_PAGES ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(depthdeck-man-pages ALL DEPENDS ${DEPTHDECK_MAN_PAGES})
add_dependencies(depthdeck depthdeck-man-pages)
install(FILES ${DEPTHDECK_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
