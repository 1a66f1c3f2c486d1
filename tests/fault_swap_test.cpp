// The write goes to the locked file and nowhere else. Someone who may write
// the directory swaps the file's name for a symbolic link to a file of her
// choice (the victim) while the run or oblimaru-edit writes: the fault shim
// does it right after each call between the lock and the rename in turn, and
// puts the name back just before the next call, as a watcher racing the
// writer would. Whatever the moment, the victim keeps its bytes, owner and
// mode: the run as root in a directory only root may write, and as a user in
// a directory another user's group may write; the run in both modes and
// oblimaru-edit, which writes through the same store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/blackbox.h"
#include "tests/support/fault_shim.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;

enum class Who {
  RootInARootOnlyDirectory,  // the run as root; nobody else may write the directory
  UserInAGroupDirectory,     // the run as nobody; the directory's group may write it too
};

constexpr const char* kVictimBytes = "the victim's own bytes\n";

struct Swapped {
  Who who;
  std::string program;  // "LJ", "LS": the run in that mode; "edit": oblimaru-edit
};

// One day's file, the victim beside the directory, and a way to run the
// program with the shim swapping at one chosen call.
class SwapDay {
 public:
  SwapDay(Who who, const std::string& content) : who_(who), day_(content) {
    writeFile(victim_, kVictimBytes);
    // The victim is another owner's file in both cases: root's run must not
    // give it away, the user's must not write over it.
    EXPECT_EQ(::chown(victim_.c_str(), 65534, 65534), 0);
    ::chmod(victim_.c_str(), 0640);
    fs::create_directories(tmp_);
    fs::permissions(tmp_, fs::perms::all);
    if (who == Who::RootInARootOnlyDirectory) {
      fs::permissions(day_.work, fs::perms::owner_all);
    } else {
      EXPECT_EQ(::chown(day_.work.c_str(), 65534, 100), 0);
      ::chmod(day_.work.c_str(), 0775);
      EXPECT_EQ(::chown(day_.file.c_str(), 65534, 65534), 0);
      // The victim is the user's own other file here.
      ::chmod(victim_.c_str(), 0644);
    }
    editor_ = writeScript(day_.temp / "editor.sh", "printf '%s\\n' '*,echo added' >> \"$1\"\n");
    ::chmod(editor_.c_str(), 0755);
  }

  // Runs the program with "any:N:SWAP" (no rule for N = 0); the shim's log
  // afresh.
  RunResult run(const std::string& program, long n) {
    fs::remove(day_.faultLog);
    const bool edit = program == "edit";
    RunOptions options;
    options.env =
        faultEnvironment({day_.work, n > 0 ? "any:" + std::to_string(n) + ":SWAP" : "",
                          day_.faultLog, edit ? "oblimaru-edit" : "oblimaru",
                          edit ? std::nullopt : std::optional<std::string>(ShimDay::kTime)});
    options.env.push_back("OBLIMARU_FAULT_SWAP=" + day_.file.string() + ":" + victim_.string());
    for (const std::string& e : withComspec(day_.interpreter)) options.env.push_back(e);
    options.env.push_back("EDITOR=" + editor_.string());
    options.env.push_back("VISUAL=");
    options.env.push_back("TMPDIR=" + tmp_.string());
    options.asNobody = who_ == Who::UserInAGroupDirectory;
    // The preload for the program alone, not for setpriv before it.
    auto preload = std::find_if(options.env.begin(), options.env.end(),
                                [](const std::string& e) { return e.starts_with("LD_PRELOAD="); });
    std::vector<std::string> argv{"/usr/bin/env", *preload};
    options.env.erase(preload);
    if (edit) {
      argv.push_back(OBLIMARU_EDIT_PROGRAM);
      argv.push_back(day_.file.string());
    } else {
      argv.push_back(programPath());
      argv.push_back(day_.file.string());
      argv.push_back(program);
    }
    return runCommand(argv, options);
  }

  // The calls from the lock to the rename onto the file, as a clean run
  // makes them; yesterday's file put back afterwards.
  std::vector<long> callsToSwapAt(const std::string& program) {
    const std::string old = readFile(day_.file);
    RunResult r = run(program, 0);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    std::vector<long> calls;
    bool locked = false;
    for (const FaultEvent& e : readFaultLog(day_.faultLog)) {
      locked = locked || e.op == "lock";
      if (locked) calls.push_back(e.seq);
      if (e.op == "rename" && e.path2 == day_.file.string()) break;
    }
    EXPECT_TRUE(readFile(day_.file) != old) << "the clean run wrote nothing";
    putBack(old);
    return calls;
  }

  void putBack(const std::string& old) {
    fs::remove(day_.file);
    writeFile(day_.file, old);
    if (who_ == Who::UserInAGroupDirectory) {
      EXPECT_EQ(::chown(day_.file.c_str(), 65534, 65534), 0);
    }
    fs::remove(day_.calls);
  }

  const fs::path& victim() const { return victim_; }
  const ShimDay& day() const { return day_; }

 private:
  Who who_;
  ShimDay day_;
  fs::path victim_ = day_.temp / "victim";
  fs::path tmp_ = day_.temp / "tmp";
  fs::path editor_;
};

class SwapAtEveryCall : public ::testing::TestWithParam<Swapped> {};

TEST_P(SwapAtEveryCall, NeverWritesTheVictim) {
  const Swapped& c = GetParam();
  // oblimaru-edit writes only a file it finds no error in: for it, nineteen
  // entries, the editor adding the twentieth.
  std::string old = ShimDay::yesterdaysFile();
  if (c.program == "edit") old.resize(old.find("31,*,echo entry 19"));
  SwapDay day(c.who, old);
  struct stat victimBefore {};
  ASSERT_EQ(::stat(day.victim().c_str(), &victimBefore), 0);
  const std::vector<long> calls = day.callsToSwapAt(c.program);
  ASSERT_GT(calls.size(), 3u) << "no calls between the lock and the rename";
  long swaps = 0;
  for (const long n : calls) {
    SCOPED_TRACE("the name swapped right after call " + std::to_string(n));
    RunResult r = day.run(c.program, n);
    EXPECT_FALSE(r.signaled || r.timedOut) << r.err;
    const std::vector<FaultEvent> events = day.day().events();
    const bool swapped = std::any_of(events.begin(), events.end(),
                                     [](const FaultEvent& e) { return e.action == "SWAP"; });
    swaps += swapped ? 1 : 0;
    EXPECT_EQ(readFile(day.victim()), kVictimBytes) << "the victim was written";
    struct stat victim {};
    ASSERT_EQ(::lstat(day.victim().c_str(), &victim), 0);
    EXPECT_TRUE(S_ISREG(victim.st_mode));
    EXPECT_EQ(victim.st_ino, victimBefore.st_ino) << "the victim was replaced";
    EXPECT_EQ(victim.st_uid, victimBefore.st_uid) << "the victim was given away";
    EXPECT_EQ(victim.st_gid, victimBefore.st_gid);
    EXPECT_EQ(victim.st_mode, victimBefore.st_mode);
    EXPECT_EQ(day.day().strays({"daily.env.bak"}), std::vector<std::string>{});
    day.putBack(old);
  }
  EXPECT_EQ(swaps, static_cast<long>(calls.size())) << "a swap was not made";
  std::cout << "[ swapped  ] after each of " << calls.size() << " calls\n";
}

std::string swapName(const ::testing::TestParamInfo<Swapped>& info) {
  return std::string(info.param.who == Who::RootInARootOnlyDirectory ? "Root" : "User") + "_" +
         info.param.program;
}

INSTANTIATE_TEST_SUITE_P(Cases, SwapAtEveryCall,
                         ::testing::Values(Swapped{Who::RootInARootOnlyDirectory, "LJ"},
                                           Swapped{Who::RootInARootOnlyDirectory, "LS"},
                                           Swapped{Who::RootInARootOnlyDirectory, "edit"},
                                           Swapped{Who::UserInAGroupDirectory, "LJ"},
                                           Swapped{Who::UserInAGroupDirectory, "LS"},
                                           Swapped{Who::UserInAGroupDirectory, "edit"}),
                         swapName);

}  // namespace
}  // namespace oblimaru::test
