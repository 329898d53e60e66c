# The report code builds and runs below the library: this test is compiled from
# common/'s report sources alone, with an include root that holds only common/
# and the interfaces, so neither a header nor a symbol of Varnel/ can creep in.
set(VARNEL_COMMON_ONLY_ROOT ${CMAKE_CURRENT_BINARY_DIR}/common_only)
file(MAKE_DIRECTORY ${VARNEL_COMMON_ONLY_ROOT})
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/common ${VARNEL_COMMON_ONLY_ROOT}/common SYMBOLIC)

add_executable(report_tests
  ${CMAKE_CURRENT_LIST_DIR}/ReportSinkTests.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp
  ${PROJECT_SOURCE_DIR}/common/ErrorReport.cpp
  ${PROJECT_SOURCE_DIR}/common/Helpers.cpp
  ${PROJECT_SOURCE_DIR}/common/LibraryModule.cpp
  ${PROJECT_SOURCE_DIR}/common/ReportSink.cpp)
target_include_directories(report_tests PRIVATE ${VARNEL_COMMON_ONLY_ROOT} ${PROJECT_SOURCE_DIR}/interfaces)
target_compile_definitions(report_tests PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
target_link_libraries(report_tests PRIVATE varnel_boost GTest::gtest ole32 oleaut32 user32)
varnel_warnings(report_tests)
varnel_shared_runtime(report_tests)
varnel_add_wine_test(report report_tests)
