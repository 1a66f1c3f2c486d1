// The test side of the fault-injecting library (fault_shim.cpp): the
// environment that loads and configures it, and its log read back.
//
// Header-only: each test program that includes it is built with
// OBLIMARU_FAULT_SHIM, the path of the built library (tests/CMakeLists.txt).
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace oblimaru::test {

inline std::string faultShimPath() { return OBLIMARU_FAULT_SHIM; }

inline constexpr const char* kFakeTimeLibrary =
    "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

struct FaultSetup {
  std::filesystem::path dir;  // only calls inside it count
  std::string rules;          // OBLIMARU_FAULT, "" for none
  std::optional<std::filesystem::path> log;
  std::string exe = "oblimaru";         // the executable the shim acts in
  std::optional<std::string> fakeTime;  // "YYYY-MM-DD hh:mm:ss", clock running
};

// The environment entries for RunOptions::env. The fake time goes here, not
// in RunOptions::fakeTime: both need LD_PRELOAD, and a second LD_PRELOAD entry
// would replace the first.
inline std::vector<std::string> faultEnvironment(const FaultSetup& setup) {
  std::string preload = faultShimPath();
  std::vector<std::string> env;
  if (setup.fakeTime) {
    preload += std::string(":") + kFakeTimeLibrary;
    env.push_back("FAKETIME=@" + *setup.fakeTime);
    env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    env.push_back("FAKETIME_NO_CACHE=1");
  }
  env.push_back("LD_PRELOAD=" + preload);
  // Under AddressSanitizer the preloaded library comes before its runtime.
  env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  env.push_back("OBLIMARU_FAULT_DIR=" + setup.dir.string());
  env.push_back("OBLIMARU_FAULT=" + setup.rules);
  env.push_back("OBLIMARU_FAULT_EXE=" + setup.exe);
  if (setup.log) env.push_back("OBLIMARU_FAULT_LOG=" + setup.log->string());
  return env;
}

// One counted call, as the library logged it.
struct FaultEvent {
  long seq = 0;
  std::string op;  // open create write sync dirsync close rename link truncate ...
  long n = 0;      // its number among the calls of its kind
  std::string path;
  std::string path2;   // rename and link: the new name
  std::string action;  // pass, an errno name, KILL, KILLAFTER, DELAYms, SHORT
};

inline std::vector<FaultEvent> readFaultLog(const std::filesystem::path& log) {
  std::vector<FaultEvent> events;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    FaultEvent e;
    words >> e.seq >> e.op >> e.n >> e.path;
    std::string word;
    words >> word;
    if (word == "->") {
      words >> e.path2 >> e.action;
    } else {
      e.action = word;
    }
    events.push_back(e);
  }
  return events;
}

// How many logged calls are of kind op.
inline long countOf(const std::vector<FaultEvent>& events, const std::string& op) {
  long n = 0;
  for (const FaultEvent& e : events) n += e.op == op ? 1 : 0;
  return n;
}

}  // namespace oblimaru::test
