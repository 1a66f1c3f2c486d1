// The run's clock as the system reads it, set by the fault library
// (OBLIMARU_FAULT_CLOCK) rather than libfaketime, which a 32-bit build cannot
// use past 2038: a day after 2038 is run and recorded like any other, and a
// clock that cannot be read ends the run with the fatal report, launching and
// recording nothing; a file past 2 GiB is read as any other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/blackbox.h"
#include "tests/support/fault_shim.h"

namespace oblimaru::test {
namespace {

// Monday 5 March 2040: the daily entry, the one for the 5th and the one for
// Mondays are due, the one for the 6th is not.
const std::string kYesterday = "2040-03-04\r\n07\r\n*,echo daily\r\n05,*,echo fifth\r\n" +
                               sjis("月") + ",*,echo monday\r\n06,*,echo sixth\r\n";

class ClockTest : public ::testing::Test, protected RunFiles {
 protected:
  ClockTest() {
    std::filesystem::create_directories(work);
    writeFile(file, kYesterday);
  }

  // One redirected run under the fault library: clock rules (OBLIMARU_FAULT)
  // and the moment the clock starts at, UTC.
  RunResult run(const std::string& rules, const std::string& moment) {
    RunOptions options;
    options.env = faultEnvironment({work, rules, std::nullopt, "oblimaru", std::nullopt});
    options.env.push_back("OBLIMARU_FAULT_CLOCK=" + moment);
    options.env.push_back("TZ=UTC0");
    // The report is compared as the program's own bytes (Shift-JIS).
    options.env.push_back("LC_ALL=C");
    for (const std::string& e : withComspec(interpreter)) options.env.push_back(e);
    options.args = {file.string()};
    return runProgram(options);
  }

  std::filesystem::path work = dir / "work";
  std::filesystem::path file = work / "daily.env";
};

TEST_F(ClockTest, ADayAfter2038IsRunAndRecorded) {
  const RunResult r = run("", "2040-03-05 08:00:00");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(calls(), "-c|echo daily\n-c|echo fifth\n-c|echo monday\n");
  EXPECT_EQ(readFile(file).substr(0, 12), "2040-03-05\r\n");
  EXPECT_EQ(readFile(file).substr(12), kYesterday.substr(12));
}

TEST_F(ClockTest, AClockThatCannotBeReadIsTheFatalReportAndNothingElse) {
  // EOVERFLOW is what a 32-bit time_t's clock gives from 2038-01-19 03:14:08
  // UTC on; the first reading fails, and every later one.
  const RunResult r = run("clock:1+:EOVERFLOW", "2040-03-05 08:00:00");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::string message = sjis("I/O デバイス に異常があります(ERR=57)");
  EXPECT_EQ(r.out.substr(0, kRedirectedBanner.size() + 2 + message.size() + 2),
            kRedirectedBanner + "\r\n" + message + "\r\n")
      << r.out;
  EXPECT_EQ(calls(), "") << "a command was launched";
  EXPECT_EQ(readFile(file), kYesterday) << "the file was changed";
  EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(work), {}),
            std::vector<std::filesystem::path>{file})
      << "a file was left beside the environment file";
}

TEST_F(ClockTest, AFileOf3GiBIsOpenedAndReadLikeAnyOther) {
  // Today recorded, then holes up to 3 GiB (no disk space used): the quiet
  // run reads line 1 alone. With 32-bit offsets the open fails (EOVERFLOW).
  writeFile(file, "2024-05-06\r\n07\r\n*,echo daily\r\n");
  std::filesystem::resize_file(file, std::uintmax_t{3} << 30);
  const RunResult r = run("", "2024-05-06 10:00:00");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, kRedirectedBanner);
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(std::filesystem::file_size(file), std::uintmax_t{3} << 30);
}

}  // namespace
}  // namespace oblimaru::test
