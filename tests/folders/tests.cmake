# The installation path is cached for the life of a process, and the master
# configuration for the life of its registry, so each case copies folder_probe.exe
# (which links the library's code, making its own folder the installation folder)
# into a prepared folder and runs it there. The driver steers the user's
# application-data folder through the prefix's User Shell Folders, so no other
# test that reads it may run at the same time.
varnel_helper_executable(folder_probe ${CMAKE_CURRENT_LIST_DIR}/FolderProbe.cpp)

varnel_test_executable(folders_tests ${CMAKE_CURRENT_LIST_DIR}/FoldersTests.cpp ${VARNEL_SUPPORT_SOURCES})
add_dependencies(folders_tests folder_probe)
varnel_add_wine_test(folders folders_tests)
set_tests_properties(folders PROPERTIES RESOURCE_LOCK prefix_user_shell_folders)
