# The installation path and edition are cached for the life of a process, so each
# prepared installation folder gets a fresh copy of the probe: the driver copies
# identity_probe.exe (which links the library's code, making its own folder the
# installation folder) into temporary folders and runs it there.
varnel_helper_executable(identity_probe ${CMAKE_CURRENT_LIST_DIR}/IdentityProbe.cpp)

varnel_test_executable(identity_tests ${CMAKE_CURRENT_LIST_DIR}/EditionTests.cpp ${VARNEL_SUPPORT_SOURCES})
add_dependencies(identity_tests identity_probe)
varnel_add_wine_test(identity identity_tests)
