# Cross build for 32-bit Windows with mingw-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(VARNEL_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER   ${VARNEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARNEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${VARNEL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VARNEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Hosts find the installed package by its prefix, wherever it lies.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The GCC runtime that every module shares (never linked statically: exceptions
# must cross module boundaries).
set(VARNEL_RUNTIME_DLL_DIRS
    /usr/lib/gcc/${VARNEL_MINGW_TRIPLE}/12-posix
    /usr/${VARNEL_MINGW_TRIPLE}/lib)
