# Start-up and clean-up run in Varnel.dll's own entry point, so this test links the
# real DLL through its import library, as a host does, in a process of its own.
add_executable(startup_tests ${CMAKE_CURRENT_LIST_DIR}/StartupTests.cpp ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
target_link_libraries(startup_tests PRIVATE Varnel GTest::gtest)
target_compile_definitions(startup_tests PRIVATE UNICODE _UNICODE NOMINMAX)
varnel_warnings(startup_tests)
varnel_shared_runtime(startup_tests)
varnel_add_wine_test(startup startup_tests)

# A host that loads a copy of the real DLL by hand from a prepared installation
# folder; the driver copies it there with the DLLs and a master.xml.
add_executable(startup_host ${CMAKE_CURRENT_LIST_DIR}/StartupHost.cpp)
target_include_directories(startup_host PRIVATE $<TARGET_PROPERTY:Varnel,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(startup_host PRIVATE varnel_boost)
target_compile_definitions(startup_host PRIVATE UNICODE _UNICODE NOMINMAX)
target_link_options(startup_host PRIVATE -municode)
varnel_warnings(startup_host)
varnel_shared_runtime(startup_host)
add_dependencies(startup_host Varnel)

varnel_test_executable(startup_host_tests ${CMAKE_CURRENT_LIST_DIR}/StartupHostTests.cpp ${VARNEL_SUPPORT_SOURCES})
add_dependencies(startup_host_tests startup_host)
varnel_add_wine_test(startup_host startup_host_tests)
