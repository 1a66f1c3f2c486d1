# Cross-builds OBLIMARU for 64-bit Windows with MinGW-w64's POSIX-thread
# compilers (std::thread and friends need them). Everything is linked
# statically, so oblimaru.exe needs no MinGW DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OBLIMARU_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OBLIMARU_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OBLIMARU_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${OBLIMARU_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${OBLIMARU_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest runs the cross-built programs through Wine (scripts/test-windows
# starts its server and prefix first).
find_program(OBLIMARU_WINE wine)
if(OBLIMARU_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OBLIMARU_WINE})
endif()
