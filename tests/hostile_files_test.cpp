// Hostile environment files through the built program: random bytes, broken
// Shift-JIS, huge fields, thousands of lines, files of separators or quotes
// only, a Ctrl-Z first, LF-only line ends, UTF-8. Each file is run in both
// run modes with COMSPEC set to a recording script, so no entry of these
// files ever reaches a shell. Every run exits with 0, unsignalled and in
// time. Afterwards, compared on bytes through the field reader itself:
// - a run that the reading says ends quietly (today's date in field 1, or an
//   earliest hour after 23) leaves the file as it was;
// - otherwise the file reads as it read before, only the date changed: the
//   same hour text, entries, groups without an entry and unread rest (after
//   a field 1 over the limit: the date line, then all that followed it);
// - a launch-first run that ends with the fatal report may leave the file
//   unrewritten, but then whole;
// - where the new file differs from the old in more than field 1 (field 1
//   longer than ten bytes, or any other byte not written back as it was),
//   NAME.bak holds the old file byte for byte; otherwise there is no
//   NAME.bak, and never a stray temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "envfile/rewrite_format.h"
#include "errortrap/memory_size.h"
#include "tests/support/blackbox.h"
#include "tests/support/reading.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;

// The clock of every run: late in the day, so that most hour texts let the
// run go on.
const std::string kNow = "1995-03-06 23:30:00";
const std::string kToday = "1995-03-06";
constexpr int kHourNow = 23;

struct Hostile {
  std::string name;
  std::string bytes;
};

std::string_view restOf(std::string_view bytes, const ReadingRecord& record) {
  return bytes.substr(memorySize(std::min<std::uint64_t>(record.restOffset, bytes.size())));
}

bool field1OverLimit(const RunReading& r) {
  return r.record.stage == ReadingStage::LastRun && r.record.end == ReadingEnd::ValueError;
}

// The new file reads as the old one did, only the date changed.
void expectReadsAsBefore(const std::string& oldBytes, const RunReading& before,
                         const std::string& newBytes) {
  ASSERT_TRUE(newBytes.starts_with(kToday + "\r\n")) << "\"" << escaped(newBytes) << "\"";
  const std::string_view oldRest = keptRest(restOf(oldBytes, before.record));
  if (field1OverLimit(before) && !oldRest.empty()) {
    EXPECT_TRUE(std::string_view(newBytes).substr(kToday.size() + 2) == oldRest)
        << "after a field 1 over the limit the rest is not kept whole";
    return;
  }
  const RunReading after = readRun(newBytes);
  EXPECT_EQ(after.lastRunText, kToday);
  EXPECT_EQ(after.hourText.value_or(""), before.hourText.value_or(""));
  EXPECT_TRUE(after.record.groups == before.record.groups)
      << "before: " << describe(before.record.groups)
      << "\nafter:  " << describe(after.record.groups);
  EXPECT_TRUE(after.entries == before.entries);
  const std::string_view newRest = keptRest(restOf(newBytes, after.record));
  EXPECT_TRUE(newRest == oldRest) << "rest before \"" << escaped(oldRest) << "\"\nafter \""
                                  << escaped(newRest) << "\"";
}

void runHostile(const Hostile& h, const std::string& mode) {
  SCOPED_TRACE(h.name + " (" + std::to_string(h.bytes.size()) + " bytes), mode " + mode);
  TempDir dir;
  const fs::path env = dir / "daily.env";
  const fs::path bak = dir / "daily.env.bak";
  const fs::path log = dir / "calls.log";
  writeFile(env, h.bytes);
  RunOptions options;
  options.args = {env.string(), mode};
  options.env = withComspec(recordingInterpreter(dir, log));
  options.fakeTime = kNow;
  options.timeout = std::chrono::seconds(60);
  const RunResult r = runProgram(options);
  ASSERT_FALSE(r.timedOut);
  ASSERT_FALSE(r.signaled) << "signal " << r.signal << "\n" << r.err;
  ASSERT_EQ(r.exitStatus, 0) << r.err;

  const RunReading before = readRun(h.bytes);
  const std::string after = readFile(env);
  const bool quiet =
      before.lastRunText == kToday || (before.earliestHour && kHourNow < *before.earliestHour);
  const bool fatal = r.out.find("(ERR=") != std::string::npos;
  if (quiet) {
    EXPECT_TRUE(after == h.bytes) << "a quiet end changed the file";
    EXPECT_FALSE(fs::exists(bak));
  } else if (mode == "LJ" && fatal && after == h.bytes) {
    // A launch failed: the launch-first run ends before its rewrite.
  } else {
    expectReadsAsBefore(h.bytes, before, after);
    // Only field 1 changed: the old file is its field 1 and then the new
    // file after the date.
    const bool onlyField1 = !field1OverLimit(before) && before.lastRunText &&
                            before.lastRunText->size() <= 10 &&
                            h.bytes == *before.lastRunText + after.substr(kToday.size());
    const bool backup = !onlyField1;
    if (backup) {
      ASSERT_TRUE(fs::exists(bak)) << "field 1 " << describe(before.lastRunText);
      EXPECT_TRUE(readFile(bak) == h.bytes) << "NAME.bak is not the old file";
    } else {
      EXPECT_FALSE(fs::exists(bak)) << "a backup for field 1 " << describe(before.lastRunText);
    }
  }
  const std::set<std::string> ours = {"daily.env", "daily.env.bak", "calls.log",
                                      "record-interpreter.sh"};
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_TRUE(ours.contains(entry.path().filename().string()))
        << "stray file " << entry.path().filename();
  }
}

void runAll(const std::vector<Hostile>& files) {
  for (const Hostile& h : files) {
    runHostile(h, "LS");
    runHostile(h, "LJ");
  }
}

// A file whose date and hour let the run go on, then `rest`.
std::string dueFile(const std::string& rest) { return "1995-03-05\r\n00\r\n" + rest; }

std::string repeated(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

TEST(HostileFiles, RandomBytes) {
  std::mt19937 random(20261221);
  auto bytes = [&](std::size_t size) {
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
  };
  // Pieces that the field syntax gives a meaning, drawn far more often than
  // random bytes, so the files get past field 1 and are full of groups.
  const std::vector<std::string> pieces = {
      ",",  ",",        "\r\n",     "\r\n", "\r",       "\n",
      "\"", " ",        "\t",       "*",    ",*,",      "*,echo x\r\n",
      "01", "\x8C\x8E", "\x81\x40", "\x81", "\x81\x96", std::string(1, '\0')};
  auto syntaxBytes = [&](std::size_t size) {
    std::string out;
    while (out.size() < size) {
      const auto r = random();
      if (r % 4 == 0) {
        const char c = static_cast<char>((r >> 8) & 0xFF);
        if (c != '\x1A' || r % 64 == 0) out += c;  // a Ctrl-Z now and then, not soon
      } else {
        out += pieces[(r >> 8) % pieces.size()];
      }
    }
    return out;
  };
  std::vector<Hostile> files;
  for (std::size_t size : {1u, 2u, 11u, 100u, 1000u, 4096u, 50000u}) {
    files.push_back({"random, " + std::to_string(size), bytes(size)});
  }
  for (std::size_t size : {10u, 100u, 400u, 1000u, 3000u, 10000u}) {
    files.push_back({"date, hour, random " + std::to_string(size), dueFile(bytes(size))});
    files.push_back(
        {"date, hour, syntax bytes " + std::to_string(size), dueFile(syntaxBytes(size))});
  }
  runAll(files);
}

TEST(HostileFiles, InvalidShiftJis) {
  runAll({
      {"lead bytes before line ends and commas",
       dueFile("*,\x81\r\n\x81,*,a\x9F\r\n\xE0,\xFC,*,\xFC\r\n")},
      {"lead byte before a quote", dueFile("*,\"ab\x81\"\r\n*,\x81\"x\"\r\n")},
      {"bytes that are no Shift-JIS", dueFile("\x80,\xA0,\xFD,\xFE,\xFF,*,\x80\xFD\xFE\xFF\r\n")},
      {"trail bytes out of range", dueFile("*,\x81\x7F\x81\x20\x81\x09\x81\x0D\r\n")},
      {"a lone lead byte ends the file", dueFile("*,abc\x81")},
      {"a lone lead byte in field 1", "1995-03-0\x81\r\n00\r\n*,x\r\n"},
      {"full-width spaces and commas only", dueFile("\x81\x40\x81\x43\x81\x40,*,\x81\x40\r\n")},
  });
}

TEST(HostileFiles, HugeFields) {
  const std::string big(40000, 'x');
  const std::string limit(32767, 'y');
  runAll({
      {"40,000 bytes in field 1", big + "\r\n00\r\n*,a\r\n"},
      {"40,000 bytes as the whole file", big},
      {"40,000 bytes in field 2", "1995-03-05\r\n" + big + "\r\n*,a\r\n"},
      {"40,000 bytes in a selector", dueFile("*,a\r\n" + big + ",*,b\r\n*,c\r\n")},
      {"40,000 bytes as a command", dueFile("*," + big + "\r\n*,c\r\n")},
      {"40,000 bytes quoted", dueFile("*,\"" + big + "\"\r\n*,c\r\n")},
      {"32,767 bytes, the most a field holds", dueFile("*," + limit + "\r\n" + limit + ",*,d\r\n")},
      {"32,768 bytes", dueFile("*," + limit + "z\r\n*,e\r\n")},
      {"40,000 spaces", dueFile(std::string(40000, ' ') + ",*,f\r\n")},
  });
}

TEST(HostileFiles, ThousandsOfLines) {
  std::string entries, markerless;
  for (int i = 0; i < 5000; ++i) entries += "*,echo " + std::to_string(i) + "\r\n";
  for (int i = 0; i < 3000; ++i) markerless += "01,02,03\r\n";
  runAll({
      {"5,000 entries", dueFile(entries)},
      {"3,000 lines without a marker", dueFile(markerless)},
      {"10,000 empty lines", dueFile(repeated("\r\n", 10000))},
      {"10,000 empty lines before field 1", repeated("\r\n", 10000) + "1995-03-05\r\n00\r\n"},
  });
}

TEST(HostileFiles, OnlySeparators) {
  runAll({
      {"commas", repeated(",", 3000)},
      {"comma lines", repeated(",,,,\r\n", 1000)},
      {"CR only", repeated("\r", 2000)},
      {"LF only", repeated("\n", 2000)},
      {"CR LF only", repeated("\r\n", 2000)},
      {"spaces and tabs", repeated(" \t ,", 1000)},
      {"separators after the hour", dueFile(repeated(",\r\n", 2000))},
  });
}

TEST(HostileFiles, OnlyQuotes) {
  runAll({
      {"one quote", "\""},
      {"two quotes", "\"\""},
      {"three quotes", "\"\"\""},
      {"1,001 quotes", repeated("\"", 1001)},
      {"quoted empty fields", repeated("\"\",", 700)},
      {"quote lines", repeated("\"\r\n", 500)},
      {"quotes after the hour", dueFile(repeated("\"", 999))},
      {"a stray quote opens field 1", "\"1995-03-05\r\n00\r\n*,x\r\n"},
      {"a stray quote in an entry", dueFile("*,\"x\r\n*,y\r\n*,z\r\n")},
  });
}

TEST(HostileFiles, CtrlZ) {
  runAll({
      {"a Ctrl-Z first", "\x1A" + dueFile("*,x\r\n")},
      {"a Ctrl-Z only", "\x1A"},
      {"Ctrl-Z bytes only", repeated("\x1A", 100)},
      {"a Ctrl-Z at the end", dueFile("*,x\r\n\x1A")},
      {"a Ctrl-Z inside an entry", dueFile("*,x\r\n01,*,y\x1Az\r\n*,w\r\n")},
      {"a Ctrl-Z inside quotes", dueFile("*,\"x\x1Ay\"\r\n")},
      {"a Ctrl-Z after field 1", "1995-03-05\x1A\r\n00\r\n*,x\r\n"},
  });
}

TEST(HostileFiles, LineEnds) {
  runAll({
      {"LF-only line ends", "1995-03-05\n00\n*,echo a\n01,*,echo b\n"},
      {"LF-only line ends, short field 1", "95\n00\n*,x\n"},
      {"CR-only line ends", "1995-03-05\r00\r*,echo a\r"},
      {"LF CR line ends", "1995-03-05\n\r00\n\r*,x\n\r"},
      {"NUL bytes everywhere", std::string("19\0"
                                           "95-03-05\r\n0\0"
                                           "0\r\n*,\0x\r\n",
                                           24)},
  });
}

TEST(HostileFiles, Utf8File) {
  runAll({
      {"UTF-8 with a byte-order mark",
       "\xEF\xBB\xBF"
       "1995-03-05\r\n00\r\n\xE6\x9C\x88,*,echo \xE3\x81\x82\r\n"},
      {"UTF-8 entries", dueFile("\xE6\x9C\x88,*,echo \xE6\x97\xA5\xE6\x9C\xAC\r\n"
                                "\xE3\x80\x80*\xE3\x80\x80,x\r\n")},
      {"UTF-8, LF-only line ends", "1995-03-05\n00\n\xE6\x9C\x88,*,echo \xE3\x81\x82\n"},
  });
}

// Every seed of the field reader's fuzz target, each a file with one tricky
// rule, through the program as well.
TEST(HostileFiles, FuzzSeeds) {
  const fs::path seeds =
      fs::path(__FILE__).parent_path().parent_path() / "fuzz/corpus/field_reader";
  ASSERT_TRUE(fs::is_directory(seeds)) << seeds;
  std::vector<Hostile> files;
  for (const auto& entry : fs::directory_iterator(seeds)) {
    files.push_back({"seed " + entry.path().filename().string(), readFile(entry.path())});
  }
  std::sort(files.begin(), files.end(),
            [](const Hostile& a, const Hostile& b) { return a.name < b.name; });
  ASSERT_GT(files.size(), 10u);
  runAll(files);
}

}  // namespace
}  // namespace oblimaru::test
