# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (GCC with posix
# threads, so std::thread and std::jthread work). Programs are linked
# statically: the .exe needs no DLL beyond those Windows ships.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PV_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PV_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PV_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${PV_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PV_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under wine.
find_program(PV_WINE NAMES wine64 wine)
if(PV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PV_WINE})
endif()
