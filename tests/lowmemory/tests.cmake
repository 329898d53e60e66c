# Loads that run out of memory: the executable replaces operator new, which
# only a process of its own may do.
varnel_test_executable(lowmemory_tests ${CMAKE_CURRENT_LIST_DIR}/LowMemoryTests.cpp ${VARNEL_SUPPORT_SOURCES})
varnel_add_wine_test(lowmemory lowmemory_tests)
