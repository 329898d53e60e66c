# The Wine scripts as a new user meets them: fresh prefixes in the build folder
# and an empty HOME.
add_test(NAME wine_scripts
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-wine-scripts.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/scripts-test)
set_tests_properties(wine_scripts PROPERTIES TIMEOUT 300)
