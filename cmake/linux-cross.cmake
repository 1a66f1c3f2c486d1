# Cross-builds OBLIMARU for another Linux architecture with Debian's cross
# compilers (g++-TRIPLET), for the cross stage of the tests (scripts/test-cross).
# Included by cmake/TRIPLET.cmake, which sets:
#   OBLIMARU_CROSS_TRIPLET    the GNU triplet of the compilers (s390x-linux-gnu)
#   OBLIMARU_CROSS_PROCESSOR  CMAKE_SYSTEM_PROCESSOR
#   OBLIMARU_CROSS_MULTIARCH  Debian's library directory name (i386-linux-gnu)
#   OBLIMARU_CROSS_ARCH       Debian's architecture name (s390x, i386)
# The target's libacl and libattr, and the C and C++ runtime an emulator
# loads, are Debian's packages of that architecture unpacked into a root of
# their own (scripts/cross-root makes it): installing them beside the host's
# through multiarch fails on the version skew of linux-libc-dev.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${OBLIMARU_CROSS_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${OBLIMARU_CROSS_MULTIARCH})
set(CMAKE_C_COMPILER ${OBLIMARU_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${OBLIMARU_CROSS_TRIPLET}-g++)

get_filename_component(OBLIMARU_CROSS_ROOT ${CMAKE_CURRENT_LIST_DIR}/../build/cross-root/${OBLIMARU_CROSS_ARCH} ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/${OBLIMARU_CROSS_TRIPLET} ${OBLIMARU_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The headers of the unpacked development packages (sys/acl.h, attr/libattr.h).
set(CMAKE_CXX_FLAGS_INIT "-isystem ${OBLIMARU_CROSS_ROOT}/usr/include")
