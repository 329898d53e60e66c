# The config saver the cross-process configuration file test runs beside it.
add_executable(varnel_config_saver ${CMAKE_CURRENT_LIST_DIR}/ConfigSaver.cpp)
target_link_libraries(varnel_config_saver PRIVATE varnel_core)
varnel_warnings(varnel_config_saver)
varnel_shared_runtime(varnel_config_saver)
add_dependencies(varnel_unit_tests varnel_config_saver)
