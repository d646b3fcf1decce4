# The Debian package, built by CPack from the install rules (scripts/package). Its library
# dependencies come from dpkg-shlibdeps.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "depthdeck")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Korvane")
set(CPACK_PACKAGE_CONTACT "Depthdeck maintainers <depthdeck@korvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Level II market-depth viewer for the Linux desktop")
set(CPACK_PACKAGE_DESCRIPTION
    "Shows the full order book of one stock in a small window: a bid/ask ladder coloured by price level with the size quoted by every exchange, top of book and spread, a time-and-sales tape, order-flow statistics, volume and VWAP and the limit-up/limit-down band, from a market-data relay over WebSocket. Includes depthdeck-relay-sim, a local relay simulator.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
