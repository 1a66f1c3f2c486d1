// The preview is what the run does: for every file of the fuzz corpora and
// for generated files, at moments that take each file's quiet ends and due
// tests in turn, the launches and announcements oblimaru-check shows equal
// what oblimaru, run under libfaketime with a recording interpreter, launches
// and prints.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "console/redirected_writer.h"
#include "tests/support/blackbox.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;

// Records each call's command as hex, one call per line ("-" for no
// argument: an empty command), so any bytes compare exactly.
fs::path hexRecorder(const TempDir& dir, const fs::path& log) {
  return writeScript(dir / "record-hex.sh",
                     "[ $# -eq 0 ] && { echo - >> '" + log.string() +
                         "'; exit 0; }\n"
                         "printf '%s' \"$2\" | od -An -v -tx1 | tr -d ' \\n' >> '" +
                         log.string() + "'\necho >> '" + log.string() + "'\n");
}

std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

struct Preview {
  std::vector<std::string> announced, launched;  // command bytes as hex
};

// The day of the checker's --json output: each announcement's commandBytes
// and whether it is launched.
Preview previewOf(const std::string& json) {
  Preview p;
  std::size_t at = json.find("\"days\":[");
  const std::string key = "\"commandBytes\":\"";
  while ((at = json.find(key, at)) != std::string::npos) {
    at += key.size();
    const std::string hex = json.substr(at, json.find('"', at) - at);
    p.announced.push_back(hex);
    if (json.compare(json.find("\"launched\":", at) + 11, 4, "true") == 0) {
      p.launched.push_back(hex);
    }
  }
  return p;
}

class PreviewEqualsRun : public ::testing::Test {
 protected:
  // Runs both programs on a copy of `bytes` at `moment` and compares them.
  void compare(const std::string& bytes, const std::string& moment, const std::string& what) {
    TempDir dir;
    const fs::path env = dir / "daily.env", log = dir / "calls.log";
    writeFile(env, bytes);
    RunOptions check;
    check.env = {"LC_ALL=C"};
    const RunResult c =
        runCommand({OBLIMARU_CHECK_PROGRAM, "--json", "--at", moment, env.string()}, check);
    ASSERT_FALSE(c.timedOut || c.signaled) << what;
    ASSERT_NE(c.exitStatus, 3) << what << ": " << c.err;
    const Preview preview = previewOf(c.out);

    RunOptions run;
    run.args = {env.string()};
    run.env = withComspec(hexRecorder(dir, log));
    run.env.push_back("LC_ALL=C");  // commands reach the interpreter as their bytes
    run.fakeTime = moment;
    const RunResult r = runProgram(run);
    ASSERT_EQ(r.exitStatus, 0) << what;

    std::vector<std::string> launched;
    if (fs::exists(log)) {
      std::istringstream lines(readFile(log));
      for (std::string line; std::getline(lines, line);)
        launched.push_back(line == "-" ? "" : line);
    }
    EXPECT_EQ(launched, preview.launched) << what << " at " << moment;
    // The run's output: the banner, then the announcement lines as the
    // redirected console writes them (a fatal report may follow).
    RedirectedWriter writer;
    std::string expected;
    writer.print("OBLIMARU ", false, expected);
    writer.print("For MS-DOS Ver.1.95 By HOZU", false, expected);
    writer.print("  Support and bug reports: see README.md ", true, expected);
    for (const std::string& hex : preview.announced) {
      writer.print(unhex(hex) + sjis("を起動します。"), true, expected);
    }
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << what << " at " << moment;
    ++compared_;
  }
  int compared_ = 0;
};

TEST_F(PreviewEqualsRun, OnEveryCorpusFile) {
  // 1995-03-05 is a Sunday, the 6th a Monday; the corpora's files mostly say
  // 1995-03-04 and 07, so the first moment is too early for them, the
  // second a day of the 5th, the last a recorded day for some.
  const char* moments[] = {"1995-03-05 06:30:00", "1995-03-05 23:59:59", "1995-03-06 08:00:00",
                           "1995-03-04 12:00:00"};
  std::size_t files = 0;
  for (const char* corpus : {"field_reader", "environment_file", "round_trip", "check"}) {
    const fs::path folder = fs::path(OBLIMARU_SOURCE_DIR) / "fuzz/corpus" / corpus;
    if (!fs::exists(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string bytes = readFile(entry.path());
      const std::string moment = moments[files++ % std::size(moments)];
      compare(bytes, moment, entry.path().string());
    }
  }
  EXPECT_GT(compared_, 100);
}

TEST_F(PreviewEqualsRun, OnGeneratedFiles) {
  std::mt19937 random(20260305);
  const std::vector<std::string> selectors = {
      "05", "06", "5", "31", sjis("月"), sjis("日"), sjis("火"), "Mon", "", "\"05\"", " 06 "};
  const std::vector<std::string> commands = {
      "echo a",        "\"echo a,b\"", "", std::string(124, 'x'), std::string(125, 'y'),
      sjis("echo ソ"), "copy a,b"};
  const std::vector<std::string> ends = {"\r\n", "\n", "\r\r\n", ","};
  for (int round = 0; round < 40; ++round) {
    std::string file = random() % 5 == 0 ? "1995-03-06" : "1995-03-04";
    file += "\r\n" + std::string(random() % 4 == 0 ? "23" : "07") + "\r\n";
    const int groups = static_cast<int>(random() % 24);
    for (int g = 0; g < groups; ++g) {
      const int count = static_cast<int>(random() % 3);
      for (int s = 0; s < count; ++s) file += selectors[random() % selectors.size()] + ",";
      if (random() % 8 != 0) file += "*,";
      file += commands[random() % commands.size()] + ends[random() % ends.size()];
    }
    compare(file, random() % 2 ? "1995-03-06 08:00:00" : "1995-03-05 12:00:00",
            "generated " + std::to_string(round));
  }
}

}  // namespace
}  // namespace oblimaru::test
