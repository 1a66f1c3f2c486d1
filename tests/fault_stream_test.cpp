// The rewrite streams the rest it keeps from the locked file: at 200 MB the
// new file is the new head and then the old rest byte for byte, and NAME.bak
// the old file byte for byte; a file another process appends to while the
// rest is copied is read again, and nothing it added is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/blackbox.h"
#include "tests/support/fault_shim.h"
#include "tests/support/wait.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;

// Line k of the rest: groups past the twentieth, which the rewrite copies.
std::string restLine(long k) {
  char line[128];
  std::snprintf(line, sizeof line, "31,*,echo later %09ld abcdefghijklmnopqrstuvwxyz0123456789\r\n",
                k);
  return line;
}

// The head the program writes (the first twenty groups), with line 1 `date`;
// by hand, one blank after a comma, which the rewrite trims (NAME.bak kept).
std::string headOf(const std::string& date, bool byHand) {
  std::string text = date + "\r\n00\r\n";
  for (int i = 1; i <= 20; ++i) {
    text += std::string(byHand && i == 1 ? "31, *" : "31,*") + ",echo entry " + std::to_string(i) +
            "\r\n";
  }
  return text;
}

constexpr std::uint64_t kLarge = 200ull * 1024 * 1024;

// Writes the head, then rest lines up to about `size` bytes; returns the
// number of rest lines.
long writeLarge(const fs::path& file, const std::string& head, std::uint64_t size) {
  std::ofstream out(file, std::ios::binary);
  out << head;
  long lines = 0;
  std::string block;
  for (std::uint64_t written = head.size(); written < size; ++lines) {
    block += restLine(lines);
    if (block.size() >= (1 << 20)) {
      out << block;
      written += block.size();
      block.clear();
    }
  }
  out << block;
  return lines;
}

// Whether `file` holds exactly `head`, then rest lines 0 to lines - 1,
// compared a megabyte at a time.
::testing::AssertionResult holds(const fs::path& file, const std::string& head, long lines) {
  std::ifstream in(file, std::ios::binary);
  std::string got(head.size(), '\0');
  in.read(got.data(), static_cast<std::streamsize>(got.size()));
  if (got != head) return ::testing::AssertionFailure() << file << ": the head differs";
  std::string expected;
  long k = 0;
  std::uint64_t at = head.size();
  while (k < lines) {
    expected.clear();
    while (k < lines && expected.size() < (1 << 20)) expected += restLine(k++);
    got.assign(expected.size(), '\0');
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    if (got != expected) {
      return ::testing::AssertionFailure() << file << ": the rest differs after byte " << at;
    }
    at += expected.size();
  }
  if (in.peek() != std::char_traits<char>::eof()) {
    return ::testing::AssertionFailure() << file << ": bytes after the rest";
  }
  return ::testing::AssertionSuccess();
}

TEST(StreamedRest, At200MBTheNewFileIsTheNewHeadThenTheOldRestByteForByte) {
  for (const bool byHand : {false, true}) {
    SCOPED_TRACE(byHand ? "written by hand: NAME.bak kept" : "as the program wrote it");
    ShimDay day("");
    const long lines = writeLarge(day.file, headOf("1995-03-04", byHand), kLarge);
    RunResult r = day.run("LS", "");
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("(ERR="), std::string::npos) << r.out;
    EXPECT_TRUE(holds(day.file, headOf(ShimDay::kDate, false), lines));
    const fs::path backup = day.work / "daily.env.bak";
    if (byHand) {
      EXPECT_TRUE(holds(backup, headOf("1995-03-04", true), lines));
    } else {
      EXPECT_FALSE(fs::exists(backup));
    }
    // Streamed, not read whole: the copy was made in the kernel.
    EXPECT_GT(countOf(day.events(), "copy"), 0);
    EXPECT_EQ(day.strays({"daily.env.bak"}), std::vector<std::string>{});
  }
}

// Another process appends a group while the run copies the rest (the shim
// holds the copy until the append is made): the copy no longer matches the
// file, so the run reads it again and records the day in what it now holds.
TEST(StreamedRest, AFileAppendedToDuringTheCopyIsReadAgainAndNothingIsLost) {
  for (const char* mode : {"LJ", "LS"}) {
    SCOPED_TRACE(mode);
    ShimDay day(ShimDay::yesterdaysFile());
    const fs::path go = day.temp / "go";
    const std::string added = "31,*,echo added meanwhile\r\n";
    std::thread other([&] {
      const bool copying = waitUntil(
          [&] {
            for (const FaultEvent& e : readFaultLog(day.faultLog)) {
              if (e.op == "copy") return true;
            }
            return false;
          },
          std::chrono::seconds(30));
      if (copying) {
        std::ofstream(day.file, std::ios::binary | std::ios::app) << added;
      }
      writeFile(go, "");
    });
    RunOptions options;
    std::filesystem::remove(day.faultLog);
    options.env = faultEnvironment(
        {day.work, "copy:1:WAITGO", day.faultLog, "oblimaru", std::string(ShimDay::kTime)});
    options.env.push_back("OBLIMARU_FAULT_GO=" + go.string());
    for (const std::string& e : withComspec(day.interpreter)) options.env.push_back(e);
    RunResult r = day.runShimmed(options, mode, false);
    other.join();
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("(ERR="), std::string::npos) << r.out;
    const std::string now = readFile(day.file);
    const std::string expected =
        std::string(ShimDay::kDate) + ShimDay::yesterdaysFile().substr(10) + added;
    EXPECT_TRUE(now == expected) << "the day or the appended group is not there";
    EXPECT_GE(countOf(day.events(), "copy"), 2) << "the rest was not copied again";
    EXPECT_EQ(day.commandsRun(), 1);
    EXPECT_EQ(day.strays(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace oblimaru::test
