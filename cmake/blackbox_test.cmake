# Black-box test programs (tests/CMakeLists.txt) and the fault-injecting
# library they load. Included after every program target exists.

# Fault injection: an LD_PRELOAD library that fails, kills or delays chosen
# calls (tests/support/fault_shim.cpp). Built without sanitizers: it is loaded
# into programs that may have none.
add_library(oblimaru_fault_shim SHARED tests/support/fault_shim.cpp)
target_link_libraries(oblimaru_fault_shim PRIVATE ${CMAKE_DL_LIBS})
target_compile_options(oblimaru_fault_shim PRIVATE -fno-sanitize=all)
target_link_options(oblimaru_fault_shim PRIVATE -fno-sanitize=all)

# oblimaru_blackbox_test(NAME [USES program...] [FAULT_SHIM] [FAKETIME]): the
# test program tests/NAME.cpp over the core, built after oblimaru and the
# programs it USES (oblimaru-check, oblimaru-edit: their paths as
# OBLIMARU_CHECK_PROGRAM, OBLIMARU_EDIT_PROGRAM, which OBLIMARU_PROGRAM_DIR
# can point elsewhere at run time); FAULT_SHIM gives it the
# fault library's path (OBLIMARU_FAULT_SHIM); FAKETIME marks it as setting the
# clock with libfaketime, so where the target has no libfaketime (a 32-bit
# cross build: Debian's i386 one lacks the 64-bit time calls) it is not built
# but registered as one disabled test, rather than failing on the clock.
function(oblimaru_blackbox_test name)
  cmake_parse_arguments(T "FAULT_SHIM;FAKETIME" "" "USES" ${ARGN})
  if(T_FAKETIME AND NOT OBLIMARU_FAKETIME_LIBRARY)
    message(STATUS "${name}: not built, no libfaketime for this target")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS blackbox DISABLED TRUE)
    return()
  endif()
  add_executable(${name} ${PROJECT_SOURCE_DIR}/tests/${name}.cpp)
  target_link_libraries(${name} PRIVATE oblimaru_core oblimaru_test_support GTest::gtest_main)
  oblimaru_test_code(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES LABELS blackbox)
  add_dependencies(${name} oblimaru)
  target_compile_definitions(${name} PRIVATE
    OBLIMARU_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    OBLIMARU_FAKETIME_LIBRARY="${OBLIMARU_FAKETIME_LIBRARY}")
  foreach(program ${T_USES})
    if(program STREQUAL "oblimaru-check")
      target_link_libraries(${name} PRIVATE oblimaru_check)
      target_compile_definitions(${name} PRIVATE
        "OBLIMARU_CHECK_PROGRAM=::oblimaru::test::builtProgram(\"oblimaru-check\", \"$<TARGET_FILE:oblimaru-check>\")")
    elseif(program STREQUAL "oblimaru-edit")
      target_link_libraries(${name} PRIVATE oblimaru_version)
      target_compile_definitions(${name} PRIVATE
        "OBLIMARU_EDIT_PROGRAM=::oblimaru::test::builtProgram(\"oblimaru-edit\", \"$<TARGET_FILE:oblimaru-edit>\")")
    else()
      message(FATAL_ERROR "oblimaru_blackbox_test(${name}): no program ${program}")
    endif()
    add_dependencies(${name} ${program})
  endforeach()
  if(T_FAULT_SHIM)
    target_compile_definitions(${name} PRIVATE OBLIMARU_FAULT_SHIM="$<TARGET_FILE:oblimaru_fault_shim>")
    add_dependencies(${name} oblimaru_fault_shim)
  endif()
endfunction()
