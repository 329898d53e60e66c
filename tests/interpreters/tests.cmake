# The installation folder is cached for the life of a process, so each prepared
# plugin_cfg folder gets a fresh copy of interpreter_probe.exe (which links the
# library's code, making its own folder the installation folder).
varnel_helper_executable(interpreter_probe ${CMAKE_CURRENT_LIST_DIR}/InterpreterProbe.cpp)
target_include_directories(interpreter_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)

varnel_test_executable(interpreters_tests ${CMAKE_CURRENT_LIST_DIR}/InterpreterTests.cpp ${VARNEL_SUPPORT_SOURCES})
add_dependencies(interpreters_tests interpreter_probe)
varnel_add_wine_test(interpreters interpreters_tests)
