// The test side of the fault-injecting library (fault_shim.cpp): the
// environment that loads and configures it, and its log read back.
//
// Header-only: each test program that includes it is built with
// OBLIMARU_FAULT_SHIM, the path of the built library (tests/CMakeLists.txt).
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/blackbox.h"

namespace oblimaru::test {

inline std::string faultShimPath() { return OBLIMARU_FAULT_SHIM; }

inline constexpr const char* kFakeTimeLibrary = OBLIMARU_FAKETIME_LIBRARY;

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
  // Under AddressSanitizer the preloaded library comes before its runtime;
  // the options the test run already has (where reports go) are kept.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0");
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

// One day's run of the program on a file of its own, under the shim: the
// environment file in work/ (the only directory the shim counts in), the
// recording interpreter, its log and the shim's log beside it, outside work/.
struct ShimDay {
  // Monday 2024-05-06, 10 o'clock, clock running.
  static constexpr const char* kTime = "2024-05-06 10:00:00";
  static constexpr const char* kDate = "2024-05-06";

  TempDir temp;
  std::filesystem::path work = temp / "work";
  std::filesystem::path file = work / "daily.env";
  std::filesystem::path calls = temp / "calls.log";
  std::filesystem::path faultLog = temp / "faults.log";
  std::filesystem::path interpreter;

  // Yesterday's file: one daily entry, nineteen for the 31st (not due on the
  // 6th), then groups past the twentieth that the rewrite copies unchanged, so
  // that the new content runs to some kilobytes.
  static std::string yesterdaysFile() {
    std::string text = "1995-03-04\r\n00\r\n*,echo daily\r\n";
    for (int i = 1; i < 20; ++i) {
      text += "31,*,echo entry " + std::to_string(i) + " " +
              std::string(80, static_cast<char>('a' + i % 26)) + "\r\n";
    }
    for (int i = 0; i < 150; ++i) {
      text += "31,*,echo later " + std::to_string(i) + " " +
              std::string(90, static_cast<char>('A' + i % 26)) + "\r\n";
    }
    return text;
  }

  explicit ShimDay(const std::string& content) {
    std::filesystem::create_directories(work);
    std::filesystem::permissions(work,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    writeFile(file, content);
    interpreter = recordingInterpreter(temp, calls);
  }

  // Runs `oblimaru FILE MODE` with the shim's rules; the shim's log starts
  // afresh each run.
  RunResult run(const std::string& mode, const std::string& rules, bool asNobody = false,
                std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::filesystem::remove(faultLog);
    RunOptions options;
    options.env = faultEnvironment({work, rules, faultLog, "oblimaru", kTime});
    for (const std::string& e : withComspec(interpreter)) options.env.push_back(e);
    // The reports are compared as the program's own bytes (Shift-JIS).
    options.env.push_back("LC_ALL=C");
    options.asNobody = asNobody;
    options.timeout = timeout;
    return runShimmed(options, mode, asNobody);
  }

  RunResult runShimmed(RunOptions& options, const std::string& mode, bool asNobody) {
    if (!asNobody) {
      options.args = {file.string(), mode};
      return runProgram(options);
    }
    // libfaketime loaded into setpriv would make its shared memory as root,
    // which the program, started as nobody, may not open: the preload is set
    // for the program alone, by env.
    auto preload = std::find_if(options.env.begin(), options.env.end(),
                                [](const std::string& e) { return e.starts_with("LD_PRELOAD="); });
    std::vector<std::string> argv{"/usr/bin/env", *preload, programPath(), file.string(), mode};
    options.env.erase(preload);
    return runCommand(argv, options);
  }

  std::vector<FaultEvent> events() const { return readFaultLog(faultLog); }

  // The interpreter's calls so far, one line each.
  long commandsRun() const {
    if (!std::filesystem::exists(calls)) return 0;
    std::string log = readFile(calls);
    return static_cast<long>(std::count(log.begin(), log.end(), '\n'));
  }

  // Names in work/ other than the environment file and the names kept.
  std::vector<std::string> strays(const std::vector<std::string>& kept = {}) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work)) {
      std::string name = entry.path().filename().string();
      if (name == file.filename().string()) continue;
      if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The number of hard links of a file, -1 when it is not there.
inline long linkCount(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return -1;
  return static_cast<long>(st.st_nlink);
}

}  // namespace oblimaru::test
