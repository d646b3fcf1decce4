# The desktop executable `depthdeck`: GTK 3 window + WebKitGTK 4.1 web view showing the page,
# which is compiled in as a compressed GResource bundle. Included when DEPTHDECK_DESKTOP is ON.
pkg_check_modules(DESKTOP REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

set(DEPTHDECK_PAGE_DIR "${PROJECT_SOURCE_DIR}/page" CACHE PATH "Directory holding the page files")
set(DEPTHDECK_ICON_DIR "${CMAKE_CURRENT_SOURCE_DIR}/icons")
set(DEPTHDECK_GRESOURCE_XML "${CMAKE_CURRENT_SOURCE_DIR}/depthdeck.gresource.xml")
set(DEPTHDECK_GRESOURCE_C "${CMAKE_CURRENT_BINARY_DIR}/depthdeck_resources.c")
set(DEPTHDECK_RESOURCE_FILES
  ${DEPTHDECK_PAGE_DIR}/index.html
  ${DEPTHDECK_PAGE_DIR}/styles.css
  ${DEPTHDECK_PAGE_DIR}/main.js
  ${DEPTHDECK_ICON_DIR}/depthdeck-16.png
  ${DEPTHDECK_ICON_DIR}/depthdeck-32.png
  ${DEPTHDECK_ICON_DIR}/depthdeck-48.png
  ${DEPTHDECK_ICON_DIR}/depthdeck-64.png
  ${DEPTHDECK_ICON_DIR}/depthdeck-128.png
  ${DEPTHDECK_ICON_DIR}/depthdeck-256.png)

# Regenerated whenever the bundle description or any bundled file changes.
add_custom_command(
  OUTPUT ${DEPTHDECK_GRESOURCE_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --target=${DEPTHDECK_GRESOURCE_C}
          --sourcedir=${DEPTHDECK_PAGE_DIR} --sourcedir=${DEPTHDECK_ICON_DIR}
          ${DEPTHDECK_GRESOURCE_XML}
  DEPENDS ${DEPTHDECK_GRESOURCE_XML} ${DEPTHDECK_RESOURCE_FILES}
  COMMENT "Bundling the page and icons"
  VERBATIM)
set_source_files_properties(${DEPTHDECK_GRESOURCE_C} PROPERTIES
  GENERATED TRUE
  SKIP_PRECOMPILE_HEADERS ON
  COMPILE_OPTIONS "-w")  # generated code, not ours

add_executable(depthdeck
  src/main.cpp
  src/shell/glib_log.cpp
  src/shell/gtk_app_handle.cpp
  src/shell/page_scheme.cpp
  src/shell/shell_link.cpp
  src/shell/startup.cpp
  src/shell/window.cpp
  src/shell/window_view.cpp
  ${DEPTHDECK_GRESOURCE_C})
target_link_libraries(depthdeck PRIVATE depthdeck_backend PkgConfig::DESKTOP)
target_precompile_headers(depthdeck REUSE_FROM depthdeck_net)

include(${CMAKE_CURRENT_SOURCE_DIR}/install.cmake)
