// Standard output that fails under the run: a pipe whose reader has gone, a
// full disk, no standard output at all. Printing never fails, so the run
// still does its day's work, records it, and exits with status 0.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/blackbox.h"
#include "tests/support/fault_shim.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;

const char* const kDayFile = "1995-03-04\r\n00\r\n*,echo daily\r\n";
const char* const kRecorded = "2024-05-06\r\n00\r\n*,echo daily\r\n";

struct OutputCase {
  const char* name;
  // A sh -c script; $0 is the program, $1 the environment file, $2 the mode.
  // It reports the program's exit status on standard error as "status=N".
  const char* script;
  // Shim rules: the open of the file is delayed so that the reader of a
  // pipe has read the banner and gone before the run prints again.
  const char* rules;
};

const OutputCase kOutputCases[] = {
    {"ReaderGoneAfterTenBytes", "{ \"$0\" \"$1\" \"$2\"; echo \"status=$?\" >&2; } | head -c 10",
     "open:1:DELAY400"},
    {"ReaderGoneBeforeTheFirstByte",
     "{ sleep 0.3; \"$0\" \"$1\" \"$2\"; echo \"status=$?\" >&2; } | true", ""},
    {"FullDisk", "\"$0\" \"$1\" \"$2\" > /dev/full; echo \"status=$?\" >&2", ""},
    // With descriptor 1 closed, the next file the run opens would get it; its
    // printing must not end up in the environment file.
    {"Closed", "\"$0\" \"$1\" \"$2\" >&-; echo \"status=$?\" >&2", ""},
    {"ClosedWithStandardErrorToo", "\"$0\" \"$1\" \"$2\" >&- 2>&-; echo \"status=$?\" >&2", ""},
};

const char* const kModes[] = {"LJ", "LS"};

using OutputCell = std::tuple<OutputCase, const char*>;

class FailingOutput : public ::testing::TestWithParam<OutputCell> {};

TEST_P(FailingOutput, StillRecordsTheDayAndExitsWithZero) {
  const auto& [c, mode] = GetParam();
  ShimDay day(kDayFile);
  RunOptions options;
  options.env = faultEnvironment({day.work, c.rules, day.faultLog, "oblimaru", ShimDay::kTime});
  for (const std::string& e : withComspec(day.interpreter)) options.env.push_back(e);
  RunResult r =
      runCommand({"/bin/sh", "-c", c.script, programPath(), day.file.string(), mode}, options);
  ASSERT_FALSE(r.timedOut) << "the run hung";
  EXPECT_NE(r.err.find("status=0\n"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(day.file), kRecorded);
  EXPECT_EQ(readFile(day.calls), "-c|echo daily\n");
  EXPECT_EQ(day.strays(), std::vector<std::string>{});
}

std::string outputName(const ::testing::TestParamInfo<OutputCell>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingOutput,
                         ::testing::Combine(::testing::ValuesIn(kOutputCases),
                                            ::testing::ValuesIn(kModes)),
                         outputName);

// The fatal report into output that fails: the report is lost, the run still
// ends at once with status 0 and the old file whole.
TEST(FailingOutput, FatalReportIntoAFullDiskEndsTheRunQuietly) {
  ShimDay day(kDayFile);
  RunOptions options;
  options.env =
      faultEnvironment({day.work, "write:1:ENOSPC", day.faultLog, "oblimaru", ShimDay::kTime});
  for (const std::string& e : withComspec(day.interpreter)) options.env.push_back(e);
  RunResult r = runCommand({"/bin/sh", "-c", "\"$0\" \"$1\" LS > /dev/full; echo \"status=$?\" >&2",
                            programPath(), day.file.string()},
                           options);
  ASSERT_FALSE(r.timedOut) << "the run hung";
  EXPECT_NE(r.err.find("status=0\n"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(day.file), kDayFile);
  EXPECT_EQ(day.strays(), std::vector<std::string>{});
  EXPECT_EQ(day.commandsRun(), 0);
}

}  // namespace
}  // namespace oblimaru::test
