# Start-up and clean-up run in Varnel.dll's own entry point, so this test links the
# real DLL through its import library, as a host does, in a process of its own.
add_executable(startup_tests ${CMAKE_CURRENT_LIST_DIR}/StartupTests.cpp ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
target_link_libraries(startup_tests PRIVATE Varnel GTest::gtest)
target_compile_definitions(startup_tests PRIVATE UNICODE _UNICODE NOMINMAX)
varnel_warnings(startup_tests)
varnel_shared_runtime(startup_tests)
varnel_add_wine_test(startup startup_tests)
