# 32-bit x86 Linux (Debian's i386), cross-built with g++-i686-linux-gnu. An
# amd64 kernel runs the programs natively; the C++ runtime is linked in, so
# they need nothing of i386 but its C library (libc6-i386).
set(OBLIMARU_CROSS_TRIPLET i686-linux-gnu)
set(OBLIMARU_CROSS_PROCESSOR i686)
set(OBLIMARU_CROSS_MULTIARCH i386-linux-gnu)
set(OBLIMARU_CROSS_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
# A preloaded library keeps the runtime it links in to itself.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL")
