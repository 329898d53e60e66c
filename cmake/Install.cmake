# cmake --install gives include/, lib/ (import libraries and the CMake package),
# bin/ (the DLLs with the shared runtime, and our DLLs' debug files) and
# share/Varnel/ (the toolchain file hosts configure with).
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
install(FILES ${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-i686.cmake DESTINATION share/Varnel)
# Replaces the DLLs just installed by stripped copies (Varnel.dll shrinks from
# about 21 MB to 1 MB).
install(CODE "
  set(VARNEL_OBJCOPY \"${CMAKE_OBJCOPY}\")
  set(VARNEL_OWN_DLLS \"$<TARGET_FILE:Varnel>;$<TARGET_FILE:Rillet>;$<TARGET_FILE:Addleaf>\")
  set(VARNEL_RUNTIME \"${VARNEL_RUNTIME_DLLS}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallStripped.cmake\")
")

install(EXPORT VarnelTargets NAMESPACE Varnel:: DESTINATION lib/cmake/Varnel)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VarnelConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VarnelConfig.cmake
  INSTALL_DESTINATION lib/cmake/Varnel)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VarnelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VarnelConfig.cmake ${CMAKE_BINARY_DIR}/VarnelConfigVersion.cmake
  DESTINATION lib/cmake/Varnel)
