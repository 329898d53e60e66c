# Installs the build, builds a small host against the installed package with the
# package's toolchain file and runs it under Wine: the package is what hosts get.
add_test(NAME host_package
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run-host-test.sh
    ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${CMAKE_OBJDUMP} ${CMAKE_CURRENT_LIST_DIR}/project ${VARNEL_WINERUN})
set_tests_properties(host_package PROPERTIES
  ENVIRONMENT "VARNEL_BUILD_DIR=${CMAKE_BINARY_DIR}"
  TIMEOUT 600)

# A build folder copied or moved with its checkout configures again.
add_test(NAME moved_build
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-moved-build.sh
    ${CMAKE_COMMAND} ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/moved-build-test)
