// oblimaru-check's reports of its fixtures against the expected ones beside
// them: check/fixtures/NAME.env, NAME.txt (the text report) and NAME.json
// (the --json report), at a fixed moment, run by bare name from the folder
// that holds the file, so that no expected file holds a machine's path.
// Each fixture is run from a private copy (a folder only its owner may
// enter, the file readable by its owner alone), so that how a checkout
// happens to be permitted never shows in a report.
//
// When a change of a report is meant, regenerate the expected files with
//   OBLIMARU_UPDATE_EXPECTED=1 ctest --preset ci -R CheckFixtures
// and read the difference (git diff check/fixtures) before committing it.
//
// Every --json output, here and under hostile file names and for trouble,
// is also parsed: one object, UTF-8, the name's bytes in fileBytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "tests/support/blackbox.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const fs::path kFixtures = fs::path(OBLIMARU_SOURCE_DIR) / "check" / "fixtures";
const std::string kMoment = "2026-03-05 08:00";

RunResult check(const fs::path& cwd, const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = cwd;
  options.env = {"LC_ALL=C.UTF-8"};
  options.unsetEnv = {"NO_COLOR", "LANG", "LANGUAGE", "LC_MESSAGES"};
  std::vector<std::string> argv{OBLIMARU_CHECK_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, options);
}

// A folder only its owner may enter, holding `bytes` as `name`, readable
// and writable by its owner alone.
void placePrivately(const TempDir& dir, const std::string& name, const std::string& bytes) {
  fs::permissions(dir.path(), fs::perms::owner_all);
  writeFile(dir / name, bytes);
  fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write);
}

std::vector<fs::path> fixtures() {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(kFixtures)) {
    if (entry.path().extension() == ".env") out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// One JSON object and nothing else; nlohmann refuses text that is not UTF-8.
Json parsedObject(const std::string& out, const std::string& what) {
  Json json;
  try {
    json = Json::parse(out);
  } catch (const Json::exception& e) {
    ADD_FAILURE() << what << ": not one JSON object: " << e.what() << "\n" << out;
    return Json::object();
  }
  EXPECT_TRUE(json.is_object()) << what;
  return json;
}

// The exit status the summary gives: 2 with errors, 1 with warnings, else 0.
int statusOfSummary(const Json& json) {
  const Json& s = json.at("summary");
  return s.at("errors").get<int>() > 0 ? 2 : s.at("warnings").get<int>() > 0 ? 1 : 0;
}

TEST(CheckFixtures, EachReportIsTheExpectedOne) {
  const bool update = std::getenv("OBLIMARU_UPDATE_EXPECTED") != nullptr;
  ASSERT_FALSE(fixtures().empty());
  for (const fs::path& fixture : fixtures()) {
    const std::string name = fixture.filename().string();
    TempDir dir;
    placePrivately(dir, name, readFile(fixture));
    const RunResult text = check(dir.path(), {"--at", kMoment, name});
    const RunResult json = check(dir.path(), {"--json", "--at", kMoment, name});
    ASSERT_FALSE(text.timedOut || text.signaled || json.timedOut || json.signaled) << name;
    EXPECT_EQ(text.exitStatus, json.exitStatus) << name;
    EXPECT_EQ(text.err, "") << name;
    EXPECT_EQ(statusOfSummary(parsedObject(json.out, name)), json.exitStatus) << name;
    for (const auto& [extension, out] :
         {std::pair{".txt", text.out}, std::pair{".json", json.out}}) {
      fs::path expected = fixture;
      expected.replace_extension(extension);
      if (update) {
        writeFile(expected, out);
        continue;
      }
      ASSERT_TRUE(fs::exists(expected))
          << expected << " is missing: OBLIMARU_UPDATE_EXPECTED=1 writes it";
      EXPECT_EQ(out, readFile(expected))
          << name << extension << " differs (OBLIMARU_UPDATE_EXPECTED=1 writes it anew)";
    }
  }
}

// Bytes that break a naive reader: random, broken Shift-JIS, lead bytes
// only, quotes only, separators only, a Ctrl-Z first, LF line ends, UTF-8,
// a field over the limit, control bytes in a command.
std::vector<std::string> hostileFiles() {
  std::vector<std::string> out;
  std::mt19937 random(20260305);
  for (int i = 0; i < 6; ++i) {
    std::string bytes(static_cast<std::size_t>(random() % 400), '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 256);
    out.push_back(bytes);
  }
  out.push_back("2026-03-04\r\n07\r\n*,echo \x81\r\n\x82,*,\x9f\xff\xfe\r\n");
  out.push_back(std::string(3000, '\x81'));
  out.push_back(std::string(3000, '"'));
  out.push_back(std::string(3000, ','));
  out.push_back(
      "\x1a"
      "2026-03-04\r\n07\r\n*,echo a\r\n");
  out.push_back("2026-03-04\n07\n*,echo a\n");
  out.push_back("2026-03-04\r\n07\r\n\xe6\x9c\x88,*,echo \xe6\x97\xa5\r\n");
  out.push_back("2026-03-04\r\n07\r\n*," + std::string(40000, 'x') + "\r\n");
  out.push_back("2026-03-04\r\n07\r\n*,\"echo \x1b]0;X\x07 \x7f\x80\x9b\"\r\n");
  for (const auto& entry :
       fs::directory_iterator(fs::path(OBLIMARU_SOURCE_DIR) / "fuzz" / "corpus" / "field_reader")) {
    out.push_back(readFile(entry.path()));
  }
  return out;
}

TEST(CheckJson, EveryOutputIsOneUtf8ObjectUnderHostileNames) {
  // Names as users and attackers make them: a terminal's title sequence, a
  // newline, a quote, bytes that are not UTF-8 (FF FE), Shift-JIS, blanks.
  const std::vector<std::string> names = {"daily.env",
                                          "a\x1b]0;X\x07"
                                          "b.env",
                                          "new\nline.env",
                                          "quote\".env",
                                          "\xff\xfe.env",
                                          "\x93\xfa\x96\x7b.env",
                                          "two words.env"};
  const std::vector<std::string> files = hostileFiles();
  ASSERT_GT(files.size(), 20u) << "the fuzz seeds are part of the corpus";
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::string& name = names[f % names.size()];
    TempDir dir;
    placePrivately(dir, name, files[f]);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "--at", kMoment, "--", name},
          std::vector<std::string>{"--json", "--days", "3", "--at", kMoment, "--", name},
          std::vector<std::string>{"--json", "--mode", "LS", "--at", kMoment, "--", name}}) {
      const RunResult r = check(dir.path(), args);
      ASSERT_FALSE(r.timedOut || r.signaled) << "file " << f;
      const Json json = parsedObject(r.out, "file " + std::to_string(f));
      EXPECT_EQ(json.value("fileBytes", ""), hex(name)) << "file " << f;
      // A name with a control byte is refused as the run refuses it.
      if (r.exitStatus == 3) {
        EXPECT_TRUE(json.contains("error")) << r.out;
      } else {
        EXPECT_EQ(statusOfSummary(json), r.exitStatus) << "file " << f;
      }
    }
  }
  // Trouble (exit status 3) is an error object too, also under a hostile name.
  TempDir dir;
  fs::create_directory(dir / "\xff\xfe dir");
  const std::vector<std::vector<std::string>> troubles = {
      {"--json"},
      {"--json", "--frobnicate", "x"},
      {"--at", "2026-02-30 08:00", "--json", "x"},
      {"--json", "--", "absent\x1b[2J\xff.env"},
      {"--json", "--", "\xff\xfe dir"},
  };
  for (const char* word : {"--help", "--version"}) {
    const RunResult r = check(dir.path(), {"--json", word});
    EXPECT_EQ(r.exitStatus, 0) << word;
    const Json json = parsedObject(r.out, word);
    EXPECT_EQ(json.size(), 1u) << r.out;
  }
  for (const auto& args : troubles) {
    const RunResult r = check(dir.path(), args);
    EXPECT_EQ(r.exitStatus, 3) << args.back();
    const Json json = parsedObject(r.out, args.back());
    ASSERT_TRUE(json.contains("error")) << r.out;
    EXPECT_FALSE(json["error"].value("message", "").empty()) << r.out;
    EXPECT_NE(r.err, "") << "the message goes to standard error as well";
  }
}

}  // namespace
}  // namespace oblimaru::test
