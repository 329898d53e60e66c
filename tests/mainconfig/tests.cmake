# The loader the test of processes starting together runs three times at once.
varnel_helper_executable(main_config_loader ${CMAKE_CURRENT_LIST_DIR}/MainConfigLoader.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/TestSupport.cpp)
target_include_directories(main_config_loader PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
add_dependencies(varnel_unit_tests main_config_loader)
