# The edition is decided once per process from the executables in the installation
# folder, so the driver copies registrar_tests.exe into one prepared folder per
# edition (with the stand-in monitor as tapwatch.exe and an index scheduler) and
# runs the edition's cases there. The cases write HKCU and HKLM keys, the Run
# values and the monitor's named events, and clean them up.
add_executable(fake_tapwatch ${CMAKE_CURRENT_LIST_DIR}/FakeMonitor.cpp)
varnel_warnings(fake_tapwatch)
varnel_shared_runtime(fake_tapwatch)

varnel_test_executable(registrar_tests ${CMAKE_CURRENT_LIST_DIR}/RegistrarTests.cpp ${VARNEL_SUPPORT_SOURCES})
add_dependencies(registrar_tests fake_tapwatch)
# Run directly, the executable is only the driver and the byte checks.
varnel_add_wine_test(registrar registrar_tests --gtest_filter=-InEdition*)
