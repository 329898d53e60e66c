# Presets and the OCR language map are read from the installation folder, which
# a process caches, so the driver runs a copy of search_tests.exe in a folder of
# its own; the cases there write their files into that folder.
varnel_test_executable(search_tests ${CMAKE_CURRENT_LIST_DIR}/SearchSettingsTests.cpp ${VARNEL_SUPPORT_SOURCES})
varnel_add_wine_test(search search_tests --gtest_filter=-InInstallFolder*)
