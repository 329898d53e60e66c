# common/ builds and runs below the library: its sources are compiled here with
# an include root that holds only common/ and platform/ (beside the interfaces),
# and every object is linked into the report tests, so neither a header nor a
# symbol of Varnel/ can creep in.
set(VARNEL_COMMON_ONLY_ROOT ${CMAKE_CURRENT_BINARY_DIR}/common_only)
file(MAKE_DIRECTORY ${VARNEL_COMMON_ONLY_ROOT})
foreach(layer common platform)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${VARNEL_COMMON_ONLY_ROOT}/${layer} SYMBOLIC)
endforeach()

file(GLOB VARNEL_COMMON_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/common/*.cpp)
add_library(varnel_common_only OBJECT ${VARNEL_COMMON_SOURCES})
target_include_directories(varnel_common_only PUBLIC ${VARNEL_COMMON_ONLY_ROOT} ${PROJECT_SOURCE_DIR}/interfaces)
target_compile_definitions(varnel_common_only PUBLIC
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
target_link_libraries(varnel_common_only PUBLIC varnel_boost tinyxml2 Rillet
  advapi32 ole32 oleaut32 shell32 shlwapi user32 uuid)
varnel_warnings(varnel_common_only)

add_executable(report_tests ${CMAKE_CURRENT_LIST_DIR}/ReportSinkTests.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp $<TARGET_OBJECTS:varnel_common_only>)
target_link_libraries(report_tests PRIVATE varnel_common_only GTest::gtest)
varnel_warnings(report_tests)
varnel_shared_runtime(report_tests)
varnel_add_wine_test(report report_tests)
