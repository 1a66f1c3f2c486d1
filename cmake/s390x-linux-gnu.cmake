# 64-bit big-endian IBM Z Linux (Debian's s390x), cross-built with
# g++-s390x-linux-gnu; the programs run under qemu-s390x over the unpacked
# root (its C library with its iconv modules, libstdc++, libgcc and
# big-endian locales: scripts/cross-root).
set(OBLIMARU_CROSS_TRIPLET s390x-linux-gnu)
set(OBLIMARU_CROSS_PROCESSOR s390x)
set(OBLIMARU_CROSS_MULTIARCH s390x-linux-gnu)
set(OBLIMARU_CROSS_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
find_program(OBLIMARU_QEMU qemu-s390x)
if(OBLIMARU_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OBLIMARU_QEMU} -L ${OBLIMARU_CROSS_ROOT})
endif()
