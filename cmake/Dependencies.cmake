# Boost (headers only) through a folder that holds nothing but a boost link, so
# the cross compiler never sees the host's other headers.
set(VARNEL_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/_deps/boost-include)
if(NOT EXISTS /usr/include/boost/version.hpp)
  message(FATAL_ERROR "Boost headers missing: run scripts/setup-deps")
endif()
file(MAKE_DIRECTORY ${VARNEL_BOOST_INCLUDE})
if(NOT EXISTS ${VARNEL_BOOST_INCLUDE}/boost)
  file(CREATE_LINK /usr/include/boost ${VARNEL_BOOST_INCLUDE}/boost SYMBOLIC)
endif()
add_library(varnel_boost INTERFACE)
target_include_directories(varnel_boost SYSTEM INTERFACE ${VARNEL_BOOST_INCLUDE})

# tinyxml2 from Debian's source package, compiled with the cross compiler.
if(NOT EXISTS ${VARNEL_TINYXML2_DIR}/tinyxml2.cpp)
  message(FATAL_ERROR "tinyxml2 sources missing in ${VARNEL_TINYXML2_DIR}: run scripts/fetch-tinyxml2")
endif()
add_library(tinyxml2 STATIC ${VARNEL_TINYXML2_DIR}/tinyxml2.cpp)
target_include_directories(tinyxml2 SYSTEM PUBLIC ${VARNEL_TINYXML2_DIR})
set_target_properties(tinyxml2 PROPERTIES POSITION_INDEPENDENT_CODE OFF)

# The shared GCC runtime, copied beside every binary we build.
set(VARNEL_RUNTIME_DLLS)
foreach(dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
  find_file(VARNEL_RUNTIME_${dll} ${dll} PATHS ${VARNEL_RUNTIME_DLL_DIRS} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VARNEL_RUNTIME_${dll})
    message(FATAL_ERROR "Runtime DLL ${dll} not found in ${VARNEL_RUNTIME_DLL_DIRS}")
  endif()
  list(APPEND VARNEL_RUNTIME_DLLS ${VARNEL_RUNTIME_${dll}})
endforeach()
file(COPY ${VARNEL_RUNTIME_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
