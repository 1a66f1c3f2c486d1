// The translation unit that makes tests/support/precompiled.h's precompiled
// header (oblimaru_test_code); the header is included by the build.
