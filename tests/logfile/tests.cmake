# The log writer the cross-process log test starts twice.
varnel_helper_executable(varnel_log_writer ${CMAKE_CURRENT_LIST_DIR}/LogWriter.cpp)
add_dependencies(varnel_unit_tests varnel_log_writer)
