# Hosts that end in the ways a process can: a dynamic unload, a return from main
# with the library loaded, and a return while threads still log. Each runs in a
# process of its own, started by the driver.
add_executable(unload_host ${CMAKE_CURRENT_LIST_DIR}/UnloadHost.cpp)
add_executable(busy_exit_host ${CMAKE_CURRENT_LIST_DIR}/BusyExitHost.cpp)
# unload_host loads the DLL by hand; it only needs the interface headers.
target_include_directories(unload_host PRIVATE $<TARGET_PROPERTY:Varnel,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(unload_host PRIVATE varnel_boost)
target_link_libraries(busy_exit_host PRIVATE Varnel)
foreach(host unload_host busy_exit_host)
  target_compile_definitions(${host} PRIVATE UNICODE _UNICODE NOMINMAX)
  target_link_options(${host} PRIVATE -municode)
  varnel_warnings(${host})
  varnel_shared_runtime(${host})
endforeach()
add_dependencies(unload_host Varnel)

varnel_test_executable(exit_tests ${CMAKE_CURRENT_LIST_DIR}/ExitTests.cpp ${VARNEL_SUPPORT_SOURCES})
add_dependencies(exit_tests unload_host busy_exit_host)
varnel_add_wine_test(exit exit_tests)
