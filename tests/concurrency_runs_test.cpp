// Ten runs started at once, as when several terminals open at login: on one
// environment file the day's command runs exactly once; on ten files in one
// directory none of the runs holds up another.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/blackbox.h"
#include "tests/support/fault_shim.h"
#include "tests/support/wait.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRuns = 10;

// An interpreter that records its call, notes which files it was handed open,
// then waits until the test writes to (or closes) the release FIFO. It never
// runs the command it is given.
fs::path blockingInterpreter(const TempDir& temp) {
  fs::path script = temp / "blocking-interpreter.sh";
  const std::string dir = temp.path().string();
  writeFile(script,
            "#!/bin/sh\n"
            "line=\"\"\n"
            "for a in \"$@\"; do line=\"$line|$a\"; done\n"
            "printf '%s\\n' \"${line#|}\" >> '" +
                dir +
                "/calls.log'\n"
                "for f in /proc/$$/fd/*; do readlink \"$f\"; done >> '" +
                dir +
                "/open-files.log'\n"
                "read _ < '" +
                dir + "/release'\n");
  fs::permissions(script, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  return script;
}

long linesOf(const fs::path& file) {
  if (!fs::exists(file)) return 0;
  std::string text = readFile(file);
  return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

// Lets every interpreter that waits on the FIFO go: opening the write end and
// closing it gives each waiting reader its end of file.
void releaseWaiting(const fs::path& fifo) {
  int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

struct Crowd {
  TempDir temp;
  fs::path work = temp / "work";
  fs::path interpreter;
  fs::path fifo = temp / "release";
  fs::path calls = temp / "calls.log";
  std::vector<RunResult> results = std::vector<RunResult>(kRuns);
  std::atomic<int> ready{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;

  Crowd() {
    fs::create_directories(work);
    fs::permissions(work, fs::perms::all | fs::perms::sticky_bit);
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    interpreter = blockingInterpreter(temp);
  }

  // Starts the ten runs, run i on files[i], all at one moment.
  void start(const std::vector<fs::path>& files, const std::string& mode,
             const std::string& rules) {
    for (int i = 0; i < kRuns; ++i) {
      threads.emplace_back([this, i, file = files[i], mode, rules] {
        RunOptions options;
        options.args = {file.string(), mode};
        options.env = faultEnvironment({work, rules, std::nullopt, "oblimaru", ShimDay::kTime});
        for (const std::string& e : withComspec(interpreter)) options.env.push_back(e);
        options.timeout = 40s;
        ++ready;
        while (ready < kRuns) std::this_thread::yield();
        results[i] = runProgram(options);
        ++finished;
      });
    }
  }

  // Releases the waiting commands until every run has ended, then joins.
  void finish() {
    waitUntil(
        [this] {
          releaseWaiting(fifo);
          return finished == kRuns;
        },
        45s);
    for (auto& t : threads) t.join();
  }

  std::string openFiles() const {
    fs::path log = temp / "open-files.log";
    return fs::exists(log) ? readFile(log) : "";
  }
};

const char* const kDayFile = "1995-03-04\r\n00\r\n*,echo daily\r\n";

struct CrowdCase {
  const char* mode;
  // Record-first: the rewrite, and so the lock, ends before the command; a
  // delay before the rename holds the old file under the lock while the other
  // runs come.
  const char* rules;
};

const CrowdCase kCrowdCases[] = {{"LJ", ""}, {"LS", "rename:1:DELAY1500"}};

class TenRunsOnOneFile : public ::testing::TestWithParam<CrowdCase> {};

TEST_P(TenRunsOnOneFile, RunTheDaysCommandExactlyOnce) {
  const CrowdCase& c = GetParam();
  const int rounds = std::getenv("OBLIMARU_CONCURRENCY_ROUNDS") != nullptr
                         ? std::max(1, std::atoi(std::getenv("OBLIMARU_CONCURRENCY_ROUNDS")))
                         : 1;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    Crowd crowd;
    const fs::path file = crowd.work / "daily.env";
    writeFile(file, kDayFile);
    crowd.start(std::vector<fs::path>(kRuns, file), c.mode, c.rules);

    // One command starts; the other nine runs end while it waits.
    EXPECT_TRUE(waitUntil([&] { return linesOf(crowd.calls) >= 1; }, 15s));
    EXPECT_TRUE(waitUntil([&] { return crowd.finished >= kRuns - 1; }, 15s))
        << "runs are blocked behind the one that holds the file";
    EXPECT_EQ(linesOf(crowd.calls), 1);
    crowd.finish();

    for (const RunResult& r : crowd.results) {
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.exitStatus, 0);
      EXPECT_EQ(r.out.find("(ERR="), std::string::npos) << r.out;
    }
    EXPECT_EQ(readFile(crowd.calls), "-c|echo daily\n");
    EXPECT_EQ(readFile(file).substr(0, 12), std::string(ShimDay::kDate) + "\r\n");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(crowd.work)) {
      names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"daily.env"});
    // The lock's descriptor is not handed to the command.
    EXPECT_EQ(crowd.openFiles().find("daily.env"), std::string::npos) << crowd.openFiles();
  }
  std::cout << "[ crowd    ] " << c.mode << ": " << rounds * kRuns << " runs in " << rounds
            << " rounds\n";
}

INSTANTIATE_TEST_SUITE_P(Modes, TenRunsOnOneFile, ::testing::ValuesIn(kCrowdCases),
                         [](const auto& cell) { return std::string(cell.param.mode); });

TEST(TenRunsOnTenFiles, InOneDirectoryDoNotHoldEachOtherUp) {
  Crowd crowd;
  std::vector<fs::path> files;
  for (int i = 0; i < kRuns; ++i) {
    files.push_back(crowd.work / ("daily" + std::to_string(i) + ".env"));
    writeFile(files.back(), kDayFile);
  }
  crowd.start(files, "LJ", "");
  // All ten commands are running at once.
  EXPECT_TRUE(waitUntil([&] { return linesOf(crowd.calls) == kRuns; }, 20s))
      << linesOf(crowd.calls) << " commands started";
  crowd.finish();
  for (const RunResult& r : crowd.results) {
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0);
  }
  for (const fs::path& file : files) {
    EXPECT_EQ(readFile(file).substr(0, 12), std::string(ShimDay::kDate) + "\r\n") << file;
  }
}

}  // namespace
}  // namespace oblimaru::test
