# Included by the root CMakeLists.txt before the core folders when OBLIMARU_FUZZ
# is on: the whole core is built with libFuzzer's coverage instrumentation, so
# that the fuzz targets (linked with -fsanitize=fuzzer in fuzz/) see every
# branch of the code they drive. Use the fuzz or the asan preset (clang++,
# ASan, UBSan).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "OBLIMARU_FUZZ needs clang++ (libFuzzer): use the fuzz preset")
endif()
add_compile_options(-fsanitize=fuzzer-no-link)

# clang 14 over libstdc++ 12 has no std::source_location (RunError carries
# one); put a stand-in on the include path when the real header gives nothing.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-std=c++20")
check_cxx_source_compiles([=[
#include <source_location>
int main() { return static_cast<int>(std::source_location::current().line()); }
]=] OBLIMARU_HAS_SOURCE_LOCATION)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT OBLIMARU_HAS_SOURCE_LOCATION)
  include_directories(BEFORE SYSTEM ${CMAKE_CURRENT_LIST_DIR}/compat)
endif()
