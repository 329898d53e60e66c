# cmake --install gives include/, lib/ (import libraries and the CMake package)
# and bin/ (the DLLs with the shared runtime).
include(CMakePackageConfigHelpers)

target_include_directories(Varnel INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/interfaces>
  $<INSTALL_INTERFACE:include>)

# Varnel::Varnel carries Varnel::Rillet: hosts read files through Rillet's streams.
install(TARGETS Varnel Rillet EXPORT VarnelTargets
  RUNTIME DESTINATION bin
  ARCHIVE DESTINATION lib)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/interfaces/ DESTINATION include
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/platform/Rillet/Rillet.h DESTINATION include)
install(FILES ${VARNEL_RUNTIME_DLLS} DESTINATION bin)
# Our extension library: Varnel.dll loads it from its own folder by name, so it
# ships beside it, without an import library.
install(FILES $<TARGET_FILE:Addleaf> DESTINATION bin)

install(EXPORT VarnelTargets NAMESPACE Varnel:: DESTINATION lib/cmake/Varnel)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VarnelConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VarnelConfig.cmake
  INSTALL_DESTINATION lib/cmake/Varnel)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VarnelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VarnelConfig.cmake ${CMAKE_BINARY_DIR}/VarnelConfigVersion.cmake
  DESTINATION lib/cmake/Varnel)
