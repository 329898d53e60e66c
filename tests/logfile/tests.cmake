# The log writer the cross-process log test starts twice.
add_executable(varnel_log_writer ${CMAKE_CURRENT_LIST_DIR}/LogWriter.cpp)
target_link_libraries(varnel_log_writer PRIVATE varnel_core)
varnel_warnings(varnel_log_writer)
varnel_shared_runtime(varnel_log_writer)
add_dependencies(varnel_unit_tests varnel_log_writer)
