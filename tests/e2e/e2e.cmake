# End-to-end tests: the real viewer under a private Xvfb display, driven through WebKitWebDriver
# against the relay simulator. Python 3 with the standard library only.
if(TARGET depthdeck AND TARGET depthdeck-relay-sim)
  find_package(Python3 COMPONENTS Interpreter)
  find_program(DEPTHDECK_XVFB Xvfb)
  find_program(DEPTHDECK_WEBKIT_WEBDRIVER WebKitWebDriver)
  if(Python3_Interpreter_FOUND AND DEPTHDECK_XVFB AND DEPTHDECK_WEBKIT_WEBDRIVER)
    set(DEPTHDECK_E2E_DIR ${CMAKE_CURRENT_LIST_DIR})
    set(DEPTHDECK_E2E_ARTIFACTS ${CMAKE_BINARY_DIR}/e2e-artifacts)
    set(DEPTHDECK_E2E_TESTS test_market_session test_startup_settings test_command_storm
        test_feed_state test_command_line test_view_state test_page_drawing test_trader_marks
        test_recording test_readable_layout test_graceful_end
        test_calm_page)
    foreach(name ${DEPTHDECK_E2E_TESTS})
      add_test(NAME e2e.${name}
               COMMAND ${Python3_EXECUTABLE} -m unittest -v ${name}
               WORKING_DIRECTORY ${DEPTHDECK_E2E_DIR})
      set_tests_properties(e2e.${name} PROPERTIES
        LABELS e2e
        RUN_SERIAL TRUE
        TIMEOUT 300
        ENVIRONMENT "DEPTHDECK_BIN=$<TARGET_FILE:depthdeck>;DEPTHDECK_RELAY_SIM_BIN=$<TARGET_FILE:depthdeck-relay-sim>;DEPTHDECK_E2E_ARTIFACTS=${DEPTHDECK_E2E_ARTIFACTS};PYTHONDONTWRITEBYTECODE=1")
    endforeach()
  else()
    message(STATUS "End-to-end tests skipped: need python3, Xvfb and WebKitWebDriver")
  endif()
endif()
