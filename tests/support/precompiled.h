// The headers nearly every test program includes, compiled once per build
// (oblimaru_test_code): GoogleTest and the standard library parts the tests
// share. Parsing them took about half of each test's compile time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
