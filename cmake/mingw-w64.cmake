# Toolchain file: cross-builds for 64-bit Windows with Debian's MinGW-w64 compilers, the posix
# flavour (the client uses std::thread and std::mutex). Programs come from the build machine;
# libraries and headers only from the MinGW-w64 sysroot and the folders named in
# CMAKE_FIND_ROOT_PATH (the MSW wxWidgets prefix, for one).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_host x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${mingw_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_host}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_host}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${mingw_host})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
