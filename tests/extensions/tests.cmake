# The extension libraries are cached for the life of a process, so each case
# copies extension_probe.exe (which links the library's code, making its own
# folder the installation folder) into a prepared folder and runs it there.
varnel_helper_executable(extension_probe ${CMAKE_CURRENT_LIST_DIR}/ExtensionProbe.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/TestSupport.cpp)
target_include_directories(extension_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(extension_probe PRIVATE shell32)

varnel_test_executable(extension_tests ${CMAKE_CURRENT_LIST_DIR}/ExtensionTests.cpp ${VARNEL_SUPPORT_SOURCES})
add_dependencies(extension_tests extension_probe Addleaf)
varnel_add_wine_test(extensions extension_tests)
# The unit tests load Addleaf.dll and an extension library of their own from
# beside themselves.
add_library(varnel_fixture_extension SHARED ${CMAKE_CURRENT_LIST_DIR}/FixtureExtension.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FixtureExtension.def)
target_include_directories(varnel_fixture_extension PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(varnel_fixture_extension PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(varnel_fixture_extension PRIVATE ole32 oleaut32)
set_target_properties(varnel_fixture_extension PROPERTIES PREFIX "")
varnel_warnings(varnel_fixture_extension)
varnel_shared_runtime(varnel_fixture_extension)
add_dependencies(varnel_unit_tests Addleaf varnel_fixture_extension)
