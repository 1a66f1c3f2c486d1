// A run killed (SIGKILL) at each file call it makes, in both run modes: the
// environment file is afterwards the old content or the new, never a mixture,
// and the next run works, whatever temporary file the killed one left.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>

#include "tests/support/blackbox.h"
#include "tests/support/fault_shim.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;

struct Variant {
  const char* name;
  bool fileExists;       // false: the run creates the file
  const char* rules;     // added to each run's kill rule
  bool backup = false;   // field 1 ran past ten bytes: NAME.bak is kept first
  bool symlink = false;  // the name is a symbolic link to the file
  bool marked = false;   // the file carries an access list and a user.* attribute
};

const Variant kVariants[] = {
    {"Replace", true, ""},
    // Every write writes half of what it is asked: many more kill points, each
    // with the temporary file part written.
    {"ReplaceShortWrites", true, "write:1+:SHORT"},
    {"Create", false, ""},
    {"ReplaceKeepingABackup", true, "", true},
    {"ReplaceThroughASymlink", true, "", false, true},
    {"ReplaceKeepingAnAccessListAndAnAttribute", true, "", true, false, true},
};

// What the marked fixture carries, as getfacl and getfattr show it.
std::string marksOf(const fs::path& file) {
  const std::string command = "getfacl -cp " + file.string() + " 2>/dev/null; getfattr -d " +
                              file.string() + " 2>/dev/null | grep user.";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    ::pclose(p);
  }
  return out;
}

const char* const kModes[] = {"LJ", "LS"};

constexpr const char* kBackupName = "daily.env.bak";

using SweepCell = std::tuple<Variant, const char*>;

class CrashSweep : public ::testing::TestWithParam<SweepCell> {};

// The kill points swept: all by default. OBLIMARU_SWEEP_STRIDE=k takes every
// kth one (and always the last), for quick runs.
bool swept(long n, long total) {
  static const long stride = [] {
    const char* s = std::getenv("OBLIMARU_SWEEP_STRIDE");
    return s == nullptr ? 1L : std::max(1L, std::atol(s));
  }();
  return n % stride == 1 % stride || n == total;
}

std::string withRule(const std::string& rule, const char* extra) {
  // The kill rule comes first: the first rule that matches a call decides it.
  return *extra == '\0' ? rule : rule + "," + extra;
}

std::string yesterdaysFile(const Variant& variant) {
  std::string text = ShimDay::yesterdaysFile();
  if (variant.backup) text.insert(10, " (edited by hand)");
  return text;
}

// A day whose file is as the variant has it.
void prepare(ShimDay& day, const Variant& variant) {
  if (variant.marked) {
    ASSERT_EQ(std::system(("setfacl -m u:nobody:r " + day.file.string() + " && setfattr -n " +
                           "user.note -v kept " + day.file.string())
                              .c_str()),
              0)
        << "the file system here reports no access lists or attributes";
  }
  if (!variant.fileExists) {
    fs::remove(day.file);
  } else if (variant.symlink) {
    fs::create_directories(day.work / "real");
    fs::rename(day.file, day.work / "real" / "daily.env");
    fs::create_symlink("real/daily.env", day.file);
  }
}

TEST_P(CrashSweep, EveryKillPointLeavesOldOrNewAndTheNextRunWorks) {
  const auto& [variant, mode] = GetParam();
  const std::string old = yesterdaysFile(variant);
  const std::vector<std::string> kept{kBackupName, "real"};

  // A clean run: the calls to kill at and the content it writes.
  std::vector<FaultEvent> calls;
  std::string written;
  std::string marks;
  {
    ShimDay day(old);
    prepare(day, variant);
    RunResult r = day.run(mode, variant.rules);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    calls = day.events();
    written = readFile(day.file);
    marks = marksOf(day.file);
    if (variant.marked) {
      ASSERT_NE(marks.find("user:nobody:r--"), std::string::npos) << marks;
      ASSERT_NE(marks.find("user.note"), std::string::npos) << marks;
    }
    ASSERT_EQ(written.substr(0, 12), std::string(ShimDay::kDate) + "\r\n");
    if (variant.backup) {
      ASSERT_TRUE(readFile(day.work / kBackupName) == old);
    }
    if (variant.symlink) {
      ASSERT_TRUE(fs::is_symlink(day.file));
    }
  }
  const long total = static_cast<long>(calls.size());
  ASSERT_GT(total, 0);

  long points = 0;
  long leftOld = 0;
  long leftNew = 0;
  long strayRuns = 0;
  for (long n = 1; n <= total + 1; ++n) {
    if (n <= total && !swept(n, total)) continue;
    // n == total + 1: right after the last call.
    const std::string rule = n <= total ? "any:" + std::to_string(n) + ":KILL"
                                        : "any:" + std::to_string(total) + ":KILLAFTER";
    const std::string at = n <= total ? calls[n - 1].op + " " + std::to_string(calls[n - 1].n) +
                                            " " + calls[n - 1].path
                                      : "after the last call";
    SCOPED_TRACE("killed at call " + std::to_string(n) + " of " + std::to_string(total) + ": " +
                 at);
    ShimDay day(old);
    prepare(day, variant);
    RunResult killed = day.run(mode, withRule(rule, variant.rules));
    ASSERT_TRUE(killed.signaled && killed.signal == SIGKILL) << "the kill did not happen";
    ++points;

    std::optional<std::string> content;
    if (fs::exists(day.file)) content = readFile(day.file);
    const bool isOld = variant.fileExists ? content == old : !content.has_value();
    const bool isNew = content == written;
    EXPECT_TRUE(isOld || isNew) << "a mixture: "
                                << (content ? std::to_string(content->size()) + " bytes"
                                            : std::string("no file"));
    if (variant.symlink) {
      EXPECT_TRUE(fs::is_symlink(day.file)) << "the link was replaced";
    }
    if (variant.marked) {
      EXPECT_EQ(marksOf(day.file), marks) << "the access list or attribute was lost";
    }
    if (fs::exists(day.work / kBackupName)) {
      EXPECT_TRUE(readFile(day.work / kBackupName) == old) << "a backup that is not the old file";
    }
    leftOld += isOld ? 1 : 0;
    leftNew += isNew ? 1 : 0;
    if (!day.strays(kept).empty()) ++strayRuns;

    // The next run: the day's work when the day was not recorded, a quiet end
    // when it was; in both cases the file ends up recorded.
    const long before = day.commandsRun();
    RunResult next = day.run(mode, "");
    EXPECT_EQ(next.exitStatus, 0);
    EXPECT_EQ(next.out.find("(ERR="), std::string::npos) << next.out;
    EXPECT_TRUE(readFile(day.file) == written) << "not the recorded day";
    // (A created file has no entries, so no command to run.)
    EXPECT_EQ(day.commandsRun() - before, isNew || !variant.fileExists ? 0 : 1);
    if (variant.backup) {
      EXPECT_TRUE(readFile(day.work / kBackupName) == old) << "the backup is not the old file";
    }
    if (variant.symlink) {
      EXPECT_TRUE(fs::is_symlink(day.file)) << "the link was replaced";
    }
    // And the one after it ends quietly.
    const long afterNext = day.commandsRun();
    RunResult third = day.run(mode, "");
    EXPECT_EQ(third.exitStatus, 0);
    EXPECT_EQ(day.commandsRun(), afterNext);
    EXPECT_TRUE(readFile(day.file) == written) << "not the recorded day";
  }
  std::cout << "[ sweep    ] " << variant.name << " " << mode << ": " << points
            << " kill points of " << total << " calls; old " << leftOld << ", new " << leftNew
            << "; temporary files left by " << strayRuns << " kills\n";
  RecordProperty("kill_points", std::to_string(points));
}

std::string sweepName(const ::testing::TestParamInfo<SweepCell>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Sweep, CrashSweep,
                         ::testing::Combine(::testing::ValuesIn(kVariants),
                                            ::testing::ValuesIn(kModes)),
                         sweepName);

// What a killed run leaves under the fixed temporary names is replaced by the
// next run, whatever its age, without reading the directory; names of the old
// random form, and other files' temporary names, are left alone.
TEST(CrashLeftovers, TheFixedTemporaryFilesAreReplacedAndOtherNamesStay) {
  ShimDay day(ShimDay::yesterdaysFile());
  // A run killed before its rename leaves its temporary file behind.
  RunResult killed = day.run("LS", "rename:1:KILL");
  ASSERT_TRUE(killed.signaled);
  EXPECT_EQ(day.strays(), std::vector<std::string>{".daily.env.oblimaru-new"});
  const std::vector<std::string> others{".daily.env.oblimaru-ABCDEF", ".other.env.oblimaru-new",
                                        "daily.env.oblimaru-notes"};
  for (const std::string& name : others) writeFile(day.work / name, "keep");

  RunOptions options;
  options.args = {day.file.string(), "LS"};
  options.env = withComspec(day.interpreter);
  RunResult next = runProgram(options);
  EXPECT_EQ(next.exitStatus, 0);
  EXPECT_NE(readFile(day.file).substr(0, 10), "1995-03-04") << "the day was not recorded";
  std::vector<std::string> expected = others;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(day.strays(), expected) << "the leftover was not replaced, or another name went";
}

}  // namespace
}  // namespace oblimaru::test
