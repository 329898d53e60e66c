# The random-input driver runs from a folder of its own: the preset reader
# reads <installation>\config\file_preset.xml, and the driver writes it there.
varnel_helper_executable(fuzz_driver
  ${CMAKE_CURRENT_LIST_DIR}/FuzzDriver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FuzzCommon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FuzzReaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostPathReaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Mutator.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/TestSupport.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/WindowFixtures.cpp)
target_include_directories(fuzz_driver PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
set(VARNEL_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
set_target_properties(fuzz_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VARNEL_FUZZ_DIR})
file(COPY ${VARNEL_RUNTIME_DLLS} DESTINATION ${VARNEL_FUZZ_DIR})
add_custom_command(TARGET fuzz_driver POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Rillet> ${VARNEL_FUZZ_DIR})
# A short pass with a fixed seed; scripts/fuzz runs the long ones.
varnel_add_wine_test(fuzz fuzz_driver --inputs 150 --seed 1)
