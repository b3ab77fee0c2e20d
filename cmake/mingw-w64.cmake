# Cross-building the kernel and the command-line tool for 64-bit Windows with MinGW-w64
# (Debian: g++-mingw-w64-x86-64-posix). The posix thread model gives std::thread and
# std::mutex; the runtime is linked statically so that the programs need only system
# DLLs. Programs built here run under Wine as the cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BORVANE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BORVANE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BORVANE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BORVANE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BORVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc, libstdc++ or winpthread DLLs beside the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

find_program(BORVANE_WINE NAMES wine wine64)
if(BORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BORVANE_WINE})
endif()
