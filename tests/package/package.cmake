# The Debian package check: run after scripts/package has written build/depthdeck_*.deb
# (scripts/test does both). Label "package", so the other test runs leave it out.
if(TARGET depthdeck AND TARGET depthdeck-relay-sim)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME package.check_package
             COMMAND ${Python3_EXECUTABLE} -m unittest -v check_package
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(package.check_package PROPERTIES
      LABELS package
      TIMEOUT 300
      ENVIRONMENT "DEPTHDECK_DEB_DIR=${PROJECT_SOURCE_DIR}/build;DEPTHDECK_VERSION=${PROJECT_VERSION};PYTHONDONTWRITEBYTECODE=1")
  endif()
endif()
