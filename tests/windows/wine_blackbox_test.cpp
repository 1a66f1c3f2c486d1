// Black-box runs of oblimaru.exe and oblimaru-check.exe under Wine, beside
// the POSIX programs on the same files at the same moment. Run by scripts/test-windows, which sets
// WINEPREFIX (a prefix without its Z: drive), TMPDIR (a folder inside the
// prefix's C: drive, so the test's files have Windows names) and
// OBLIMARU_WINDOWS_BUILD (the windows preset's build folder) and
// OBLIMARU_WINE_TMPDIR (the temporary directory the Wine server runs with). Every run that
// would launch a command goes through with_comspec.exe with the recording
// interpreter record_call.exe, proven by a canary entry first; only the test
// of cmd.exe itself runs one known command through cmd.exe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/blackbox.h"
#include "tests/support/tmux.h"
#include "tests/support/wait.h"
#include "text/cp932.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;

std::string envOrFail(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) + " is not set: run scripts/test-windows");
  }
  return value;
}

// The prefix's C: drive and the Windows name of a path inside it.
fs::path driveC() { return fs::path(envOrFail("WINEPREFIX")) / "drive_c"; }
std::string windowsName(const fs::path& path) {
  const std::string c = fs::weakly_canonical(driveC()).string();
  std::string p = fs::weakly_canonical(path).string();
  if (p.rfind(c, 0) != 0) throw std::runtime_error(p + " is not on the C: drive");
  std::string name = "C:" + p.substr(c.size());
  for (char& ch : name) {
    if (ch == '/') ch = '\\';
  }
  return name;
}

// The programs, copied once onto the C: drive, into a folder of this test
// process's own (scripts/test-windows runs several at once) that goes when
// it ends.
const fs::path& programs() {
  static const TempDir folder;
  static const fs::path dir = [] {
    const fs::path build = envOrFail("OBLIMARU_WINDOWS_BUILD");
    const fs::path d = folder.path();
    for (const fs::path& exe :
         {build / "driver/oblimaru.exe", build / "check/oblimaru-check.exe",
          build / "tests/windows/with_comspec.exe", build / "tests/windows/record_call.exe",
          build / "tests/windows/hold_file.exe", build / "edit/oblimaru-edit.exe",
          build / "tests/windows/fake_editor.exe"}) {
      fs::copy_file(exe, d / exe.filename(), fs::copy_options::overwrite_existing);
    }
    return d;
  }();
  return dir;
}

// One Windows run: oblimaru.exe with `words` as its command line, started
// through the COMSPEC launcher with the recorder logging to `log`.
RunResult runWindows(const TempDir& dir, const std::vector<std::string>& words,
                     std::optional<std::string> fakeTime, bool throughRecorder = true) {
  RunOptions options;
  options.cwd = dir.path();
  options.fakeTime = std::move(fakeTime);
  // Wine finds its running server through the temporary directory: the one
  // the server was started with, not the test's (TMPDIR is on the C: drive).
  options.env = {"OBLIMARU_TEST_COMSPEC=" + windowsName(programs() / "record_call.exe"),
                 "OBLIMARU_TEST_LOG=" + windowsName(dir / "calls.log"),
                 "TMPDIR=" + envOrFail("OBLIMARU_WINE_TMPDIR")};
  std::vector<std::string> argv = {"wine"};
  if (throughRecorder) argv.push_back(windowsName(programs() / "with_comspec.exe"));
  argv.push_back(windowsName(programs() / "oblimaru.exe"));
  argv.insert(argv.end(), words.begin(), words.end());
  return runCommand(argv, options);
}

std::string calls(const TempDir& dir) {
  return fs::exists(dir / "calls.log") ? readFile(dir / "calls.log") : std::string();
}

const std::string kCanary = "*,CANARY\r\n";

// A day's file with the canary entry first (due every day), so that the
// first call the recorder logs proves that it, not cmd.exe, got the commands.
std::string withCanary(const std::string& dateAndHour, const std::string& entries) {
  return dateAndHour + kCanary + entries;
}

TEST(WineBlackBox, UsageScreenGivesThePosixBytes) {
  TempDir dir;
  const RunResult windows = runWindows(dir, {}, std::nullopt);
  RunOptions options;
  options.cwd = dir.path();
  options.env = {"LC_ALL=C"};  // the POSIX program's own bytes, as Windows writes them
  const RunResult posix = runProgram(options);
  EXPECT_EQ(windows.exitStatus, 0);
  EXPECT_EQ(windows.out, posix.out);
  EXPECT_NE(windows.out.find(kRedirectedBanner), std::string::npos);
}

// The same day on both platforms: the redirected bytes, the calls and the
// rewritten file, for both modes.
TEST(WineBlackBox, ADayGivesThePosixOutputAndRewrittenFile) {
  const std::string entries = sjis(
      "*,ECHO daily\r\n05,*,ECHO day five\r\n火,*,ECHO tuesday\r\n水,*,ECHO wednesday\r\n"
      "06,*,ECHO day six\r\n*,ECHO ソ表\r\n");
  for (const std::string mode : {"", "LS"}) {
    const std::string file = withCanary("2024-03-04\r\n07\r\n", entries);
    // 2024-03-05 is a Tuesday.
    const std::string moment = "2024-03-05 09:30:00";
    RunFiles posixFiles;
    writeFile(posixFiles.env, file);
    RunOptions options;
    options.args = {posixFiles.env.string()};
    if (!mode.empty()) options.args.push_back(mode);
    options.env = withComspec(posixFiles.interpreter);
    options.fakeTime = moment;
    const RunResult posix = runProgram(options);
    // The redirected bytes compared are the POSIX program's own (LC_ALL=C),
    // from a run of its own on the same file: under LC_ALL=C the commands
    // would reach the interpreter as Shift-JIS, and the calls are compared
    // as characters.
    RunFiles bytesFiles;
    writeFile(bytesFiles.env, file);
    RunOptions bytesOptions = options;
    bytesOptions.args[0] = bytesFiles.env.string();
    bytesOptions.env = withComspec(bytesFiles.interpreter);
    bytesOptions.env.push_back("LC_ALL=C");
    const RunResult posixBytes = runProgram(bytesOptions);

    TempDir dir;
    writeFile(dir / "DAILY.ENV", file);
    std::vector<std::string> words = {"daily.env"};
    if (!mode.empty()) words.push_back(mode);
    const RunResult windows = runWindows(dir, words, moment);

    const std::string log = calls(dir);
    ASSERT_EQ(log.rfind(" /C CANARY\n", 0), 0u) << "the recorder got the canary first: " << log;
    EXPECT_EQ(windows.exitStatus, 0) << mode;
    EXPECT_EQ(windows.out, posixBytes.out) << mode;
    EXPECT_EQ(posix.exitStatus, 0) << mode;
    EXPECT_EQ(readFile(dir / "DAILY.ENV"), readFile(posixFiles.env)) << mode;
    EXPECT_EQ(readFile(dir / "DAILY.ENV").substr(0, 12), "2024-03-05\r\n") << mode;
    // The same commands, in order: "-c|command" there, " /C command" here,
    // the Japanese one in UTF-16 through CreateProcessW.
    std::string expected;
    std::istringstream lines(posixFiles.calls());
    for (std::string line; std::getline(lines, line);) expected += " /C " + line.substr(3) + "\n";
    EXPECT_EQ(log, expected) << mode;
    EXPECT_NE(log.find(" /C ECHO ソ表\n"), std::string::npos);
  }
}

// The code points of UTF-8 text (valid UTF-8 assumed: the recorder wrote it).
std::vector<char32_t> codePoints(const std::string& utf8) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? b : b & (0x3F >> (length - 1));
    for (int k = 1; k < length && i + k < utf8.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

// Commands of ASCII bytes and Shift-JIS lead bytes that no second byte
// follows: under Wine each ASCII byte reaches the interpreter at the position
// the POSIX program gives it, and each bad lead byte is U+FFFD there.
TEST(WineBlackBox, ABadLeadByteInACommandTakesNoByteAfterIt) {
  // (The reading itself pairs a lead byte before a CR or a comma.)
  const std::vector<std::string> commands = {
      "ECHO \x81&whoami",
      "ECHO \x81\"a b\"",
      "ECHO \x9F 1 \xE0%PATH%",
      "ECHO \xFC>x \x81<y",
      "ECHO \x81\x7F\x81\t;",
      "ECHO \x88\x30\x31",
      "\x81&",
  };
  std::string entries;
  for (const std::string& command : commands) entries += "*," + command + "\r\n";
  const std::string file = withCanary("2024-03-04\r\n07\r\n", entries);
  const std::string moment = "2024-03-05 09:30:00";

  RunFiles posixFiles;
  writeFile(posixFiles.env, file);
  RunOptions options;
  options.args = {posixFiles.env.string()};
  options.env = withComspec(posixFiles.interpreter);
  options.env.push_back("LC_ALL=C");
  options.fakeTime = moment;
  ASSERT_EQ(runProgram(options).exitStatus, 0);

  TempDir dir;
  writeFile(dir / "DAILY.ENV", file);
  ASSERT_EQ(runWindows(dir, {"daily.env"}, moment).exitStatus, 0);

  std::vector<std::string> posix, windows;
  std::istringstream posixLines(posixFiles.calls()), windowsLines(calls(dir));
  for (std::string line; std::getline(posixLines, line);) posix.push_back(line.substr(3));
  for (std::string line; std::getline(windowsLines, line);) windows.push_back(line.substr(4));
  ASSERT_EQ(windows.size(), commands.size() + 1) << calls(dir);
  ASSERT_EQ(posix.size(), windows.size()) << posixFiles.calls();
  EXPECT_EQ(windows[0], "CANARY");
  for (std::size_t n = 1; n < posix.size(); ++n) {
    const std::string& bytes = posix[n];
    EXPECT_EQ(bytes, commands[n - 1]) << "the POSIX program passes the bytes as they are";
    const std::vector<char32_t> chars = codePoints(windows[n]);
    ASSERT_EQ(chars.size(), bytes.size()) << windows[n];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      EXPECT_EQ(chars[i], b < 0x80 ? char32_t(b) : U'\uFFFD') << windows[n] << " at " << i;
    }
  }
}

TEST(WineBlackBox, AJapaneseCommandReachesCmdAsItsCharacters) {
  // cmd.exe itself (Wine's ComSpec), which starts the recorder by its name
  // with the rest of the line: what the recorder logs is what cmd parsed.
  TempDir dir;
  const std::string recorder = windowsName(programs() / "record_call.exe");
  writeFile(dir / "DAILY.ENV", "2024-03-04\r\n00\r\n*," + recorder + sjis(" ソ表\r\n"));
  const RunResult r = runWindows(dir, {"daily.env"}, "2024-03-05 09:30:00", false);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(calls(dir), " ソ表\n") << r.out;
}

TEST(WineBlackBox, ACommandOf125BytesGivesError5) {
  TempDir dir;
  writeFile(dir / "DAILY.ENV",
            withCanary("2024-03-04\r\n00\r\n", "*,ECHO " + std::string(120, 'x') + "\r\n"));
  const RunResult r = runWindows(dir, {"daily.env"}, "2024-03-05 09:30:00");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_NE(r.out.find("(ERR=5)"), std::string::npos) << r.out;
  EXPECT_EQ(calls(dir), " /C CANARY\n") << "nothing after the canary was launched";
}

TEST(WineBlackBox, AHeldLockGivesAQuietEnd) {
  TempDir dir;
  const fs::path go = dir / "go";
  const std::string held =
      withCanary("2024-03-04\r\n00\r\n", "*,WAIT-FOR " + windowsName(go) + "\r\n");
  writeFile(dir / "DAILY.ENV", held);
  // The first run holds the lock while its command waits.
  auto first = std::async(std::launch::async,
                          [&] { return runWindows(dir, {"daily.env"}, "2024-03-05 09:30:00"); });
  for (int i = 0; i < 600 && calls(dir).find("WAIT-FOR") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(calls(dir).find("WAIT-FOR"), std::string::npos) << "the first run got to its command";
  const RunResult second = runWindows(dir, {"daily.env"}, "2024-03-05 09:30:00");
  const std::string callsMeanwhile = calls(dir);
  writeFile(go, "");
  const RunResult firstResult = first.get();
  EXPECT_EQ(second.exitStatus, 0);
  EXPECT_EQ(second.out, kRedirectedBanner) << "the banner only";
  EXPECT_EQ(callsMeanwhile.find("CANARY", 10), std::string::npos) << "nothing launched twice";
  EXPECT_EQ(firstResult.exitStatus, 0);
  EXPECT_EQ(readFile(dir / "DAILY.ENV").substr(0, 12), "2024-03-05\r\n");
}

TEST(WineBlackBox, AReadOnlyFileGives75AndStaysAsItIs) {
  TempDir dir;
  const std::string file = withCanary("2024-03-04\r\n00\r\n", "");
  writeFile(dir / "DAILY.ENV", file);
  // Wine shows a file without write permission as read-only.
  fs::permissions(dir / "DAILY.ENV",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const RunResult r = runWindows(dir, {"daily.env", "LS"}, "2024-03-05 09:30:00");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_NE(r.out.find("(ERR=75)"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(dir / "DAILY.ENV"), file);
  EXPECT_EQ(calls(dir), "") << "the launch-first mode writes before it launches";
  fs::permissions(dir / "DAILY.ENV", fs::perms::owner_all);
}

TEST(WineBlackBox, TheCommandLineSplitsANameAtMinus) {
  TempDir dir;
  const RunResult r = runWindows(dir, {"daily-env.txt"}, std::nullopt);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(fs::exists(dir / "DAILY")) << "the name ends at -, as on MS-DOS";
  EXPECT_FALSE(fs::exists(dir / "daily-env.txt"));
}

// The names in a folder.
std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

TEST(WineBlackBox, AnExistingFileKeepsItsOwnNameAndACreatedOneIsUpperCased) {
  TempDir dir;
  // A field 1 longer than a date: the old file is kept as NAME.bak.
  const std::string old = withCanary("2024-03-04 old\r\n07\r\n", "");
  writeFile(dir / "daily.env", old);
  const RunResult r = runWindows(dir, {"daily.env"}, "2024-03-05 09:30:00");
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(namesIn(dir.path()),
            (std::set<std::string>{"calls.log", "daily.env", "daily.env.bak"}));
  EXPECT_EQ(readFile(dir / "daily.env").substr(0, 12), "2024-03-05\r\n");
  EXPECT_EQ(readFile(dir / "daily.env.bak"), old);

  TempDir empty;
  EXPECT_EQ(runWindows(empty, {"new.env"}, "2024-03-05 09:30:00").exitStatus, 0);
  EXPECT_EQ(namesIn(empty.path()), std::set<std::string>{"NEW.ENV"});
}

// hold_file.exe holding the test's DAILY.ENV open without delete sharing, as
// an editor or a virus scanner does, from before the run: until `go` exists,
// or until 300 ms after the rewrite began.
class HeldFile {
 public:
  HeldFile(const TempDir& dir, const std::string& mode) : ready_(dir / "ready") {
    std::vector<std::string> argv = {"wine", windowsName(programs() / "hold_file.exe"),
                                     windowsName(dir / "DAILY.ENV"), windowsName(ready_), mode};
    if (mode == "until") argv.push_back(windowsName(dir / "go"));
    RunOptions options;
    options.env = {"TMPDIR=" + envOrFail("OBLIMARU_WINE_TMPDIR")};
    options.timeout = std::chrono::seconds(90);
    holder_ = std::async(std::launch::async, [argv, options] { return runCommand(argv, options); });
  }
  bool ready() {
    return waitUntil([&] { return fs::exists(ready_); }, std::chrono::seconds(60));
  }
  RunResult ended() { return holder_.get(); }

 private:
  fs::path ready_;
  std::future<RunResult> holder_;
};

TEST(WineBlackBox, AFileAnotherProgramHoldsIsRecordedAndItsCommandsRunOnce) {
  for (const std::string mode : {"until", "begin"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    writeFile(dir / "DAILY.ENV", withCanary("2024-03-04\r\n07\r\n", "*,ECHO daily\r\n"));
    HeldFile held(dir, mode);
    ASSERT_TRUE(held.ready()) << "the holder opened the file";
    const RunResult r = runWindows(dir, {"daily.env"}, "2024-03-05 09:30:00");
    if (mode == "until") writeFile(dir / "go", "");
    EXPECT_EQ(held.ended().exitStatus, 0);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out.find("ERR="), std::string::npos) << r.out;
    EXPECT_EQ(calls(dir), " /C CANARY\n /C ECHO daily\n") << "each command once";
    EXPECT_EQ(readFile(dir / "DAILY.ENV").substr(0, 12), "2024-03-05\r\n") << "the day recorded";
    std::set<std::string> wanted = {"DAILY.ENV", "calls.log", "ready"};
    if (mode == "until") wanted.insert("go");
    EXPECT_EQ(namesIn(dir.path()), wanted) << "no temporary file left";
  }
}

// oblimaru-check.exe in the test's folder with `args`; its output is piped,
// so it has no console: UTF-8, whatever the code pages.
RunResult runWindowsCheck(const TempDir& dir, const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = dir.path();
  options.env = {"TMPDIR=" + envOrFail("OBLIMARU_WINE_TMPDIR")};
  std::vector<std::string> argv = {"wine", windowsName(programs() / "oblimaru-check.exe")};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, options);
}

RunResult runPosixCheck(const TempDir& dir, const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = dir.path();
  std::vector<std::string> argv = {OBLIMARU_CHECK_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, options);
}

// Both checkers on the same bytes, private to the user on both sides, at the
// same moment: the same report, byte for byte, in text and JSON, for a day
// and for days. (ASCII only: Wine's ANSI code page here is 1252.)
TEST(WineBlackBox, TheCheckerGivesThePosixCheckersReports) {
  const std::string file =
      "2024-03-04\r\n7\r\n*,ECHO daily\r\n05,*,ECHO day five\r\n5,*,ECHO never\r\n"
      "ECHO no marker\r\n20,*,\"ECHO a, b\"\r\n*,ECHO " +
      std::string(130, 'x') + "\r\n";
  TempDir posixDir, windowsDir;
  writeFile(posixDir / "daily.env", file);
  writeFile(windowsDir / "daily.env", file);
  for (const fs::path& f : {posixDir / "daily.env", windowsDir / "daily.env"}) {
    fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(f.parent_path(), fs::perms::owner_all);
  }
  const std::vector<std::vector<std::string>> calls = {
      {"--at", "2024-03-05 09:30", "daily.env"},
      {"--json", "--at", "2024-03-05 09:30", "daily.env"},
      {"--json", "--mode", "LS", "--at", "2024-03-04 06:00", "--days", "3", "daily.env"},
      {"--at", "2024-03-20 08:00", "--days", "2", "daily.env"},
  };
  for (const auto& args : calls) {
    const RunResult posix = runPosixCheck(posixDir, args);
    const RunResult windows = runWindowsCheck(windowsDir, args);
    SCOPED_TRACE(args[0] + " " + args[args.size() - 2]);
    EXPECT_EQ(posix.exitStatus, 2) << "errors: the one-digit hour, the long command";
    EXPECT_EQ(windows.exitStatus, posix.exitStatus);
    EXPECT_NE(posix.out.find("hour"), std::string::npos) << posix.out;
    EXPECT_EQ(windows.out, posix.out);
  }
}

// Every --json output of oblimaru-check.exe, redirected, is one UTF-8 JSON
// object: over the fixtures and the fuzz seeds, under names with blanks and
// Japanese, and a Japanese command whose characters arrive whole (the ANSI
// code page, 1252 here, has no 日). The text, redirected, is UTF-8 too.
TEST(WineBlackBox, TheCheckersJsonIsUtf8RedirectedOverEveryFixture) {
  const fs::path source = OBLIMARU_SOURCE_DIR;
  std::vector<std::string> files;
  for (const fs::path& folder : {source / "check/fixtures", source / "fuzz/corpus/field_reader"}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".txt" && ext != ".json" && entry.path().filename() != ".gitattributes") {
        files.push_back(readFile(entry.path()));
      }
    }
  }
  ASSERT_GT(files.size(), 40u);
  const std::string japanese = "2024-03-04\r\n07\r\n*,ECHO \x93\xfa\x96\x7b \x81\x80\r\n";
  files.push_back(japanese);
  const std::vector<std::string> names = {"daily.env", "two words.env",
                                          "\xe4\xba\x88\xe5\xae\x9a.env"};
  TempDir dir;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::string& name = names[f % names.size()];
    writeFile(dir / name, files[f]);
    const RunResult r = runWindowsCheck(dir, {"--json", "--at", "2024-03-05 09:30", name});
    SCOPED_TRACE("file " + std::to_string(f) + " as " + name);
    nlohmann::json json;
    ASSERT_NO_THROW(json = nlohmann::json::parse(r.out))
        << "status " << r.exitStatus << ", out: " << r.out << "\nerr: " << r.err;
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.value("file", ""), name);
    if (files[f] == japanese) {
      EXPECT_EQ(json["entries"][0]["command"], "ECHO 日本 ÷") << r.out;
      const RunResult text = runWindowsCheck(dir, {"--at", "2024-03-05 09:30", name});
      EXPECT_NE(text.out.find("\"ECHO 日本 ÷\""), std::string::npos) << text.out;
    }
  }
  const RunResult trouble = runWindowsCheck(dir, {"--json", "absent.env"});
  EXPECT_EQ(trouble.exitStatus, 3);
  nlohmann::json json;
  ASSERT_NO_THROW(json = nlohmann::json::parse(trouble.out)) << trouble.out;
  EXPECT_TRUE(json.contains("error")) << trouble.out;
}

// A name the run's command line splits: the checker says what the run would
// open (the run itself: TheCommandLineSplitsANameAtMinus); a file anyone may
// write is a warning from its access list.
TEST(WineBlackBox, TheCheckerWarnsOfANameTheRunSplitsAndOfAFileAnyoneMayWrite) {
  TempDir dir;
  const std::string clean = "2024-03-04\r\n07\r\n*,ECHO daily\r\n";
  writeFile(dir / "daily-env.txt", clean);
  writeFile(dir / "daily.env", clean);
  fs::permissions(dir / "daily-env.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir / "daily.env", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir.path(), fs::perms::owner_all);

  RunResult r = runWindowsCheck(dir, {"--at", "2024-03-05 09:30", "daily.env"});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(r.out.find(": warning:"), std::string::npos) << r.out;

  r = runWindowsCheck(dir, {"--at", "2024-03-05 09:30", "daily-env.txt"});
  EXPECT_EQ(r.exitStatus, 1) << r.out;
  EXPECT_NE(
      r.out.find("daily-env.txt: warning: the command line reads this file name as \"DAILY\""),
      std::string::npos)
      << r.out;
  r = runWindowsCheck(dir, {"--json", "--at", "2024-03-05 09:30", "daily-env.txt"});
  EXPECT_NE(r.out.find("\"id\":\"windows-name-split\""), std::string::npos) << r.out;

  // Wine gives a file that others may write (mode 0666) an entry for Everyone.
  fs::permissions(dir / "daily.env", fs::perms::owner_read | fs::perms::owner_write |
                                         fs::perms::others_read | fs::perms::others_write);
  r = runWindowsCheck(dir, {"--at", "2024-03-05 09:30", "daily.env"});
  EXPECT_EQ(r.exitStatus, 1) << r.out;
  EXPECT_NE(r.out.find("\\daily.env can be written by Everyone"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/remove:g *S-1-1-0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("note: the file can be read by Everyone"), std::string::npos) << r.out;
}

// Hostile files: first a canary run proves that the recorder gets the
// commands; then each file: exit 0, no crash, the file read as before or kept
// as NAME.bak. OBLIMARU_WINE_ALL_SEEDS=1 runs every seed, else a sample.
TEST(WineBlackBox, HostileFilesEndWellAndLoseNothing) {
  {
    TempDir dir;
    writeFile(dir / "DAILY.ENV", withCanary("2024-03-04\r\n00\r\n", ""));
    runWindows(dir, {"daily.env"}, "2024-03-05 09:30:00");
    ASSERT_EQ(calls(dir), " /C CANARY\n") << "the recorder, not cmd.exe, gets the commands";
  }
  const fs::path seeds =
      fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz/corpus/environment_file";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(seeds)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 10u);
  const bool all = std::getenv("OBLIMARU_WINE_ALL_SEEDS") != nullptr;
  std::size_t ran = 0;
  for (std::size_t i = 0; i < files.size(); i += all ? 1 : 8) {
    TempDir dir;
    const std::string before = readFile(files[i]);
    writeFile(dir / "DAILY.ENV", before);
    const RunResult r = runWindows(dir, {"daily.env"}, "2024-03-05 09:30:00");
    EXPECT_FALSE(r.timedOut) << files[i];
    EXPECT_EQ(r.exitStatus, 0) << files[i];
    const std::string after = readFile(dir / "DAILY.ENV");
    if (after != before && fs::exists(dir / "DAILY.ENV.bak")) {
      EXPECT_EQ(readFile(dir / "DAILY.ENV.bak"), before) << files[i];
    }
    ++ran;
  }
  std::cout << "hostile files run under Wine: " << ran << " of " << files.size() << "\n";
}

// One generated day: a file, a moment and a mode.
struct GeneratedDay {
  std::string file;
  std::string moment;
  std::string mode;
};

// A file of random lines of every kind the reader meets (dates old, of
// today, bad or long; hours of one, two or no digits; entries for every day,
// days of the month, weekdays; no marker, quoted, empty, cut short), a moment
// in 2024 and a mode.
GeneratedDay generateDay(std::mt19937& random) {
  auto pick = [&](std::size_t n) { return static_cast<int>(random() % n); };
  const int month = 1 + pick(12), day = 1 + pick(28), hour = pick(24);
  char moment[80];  // room for any int: GCC's -O0 cannot bound them
  std::snprintf(moment, sizeof moment, "2024-%02d-%02d %02d:%02d:%02d", month, day, hour, pick(60),
                pick(50));
  const std::string eol = pick(10) == 0 ? "\n" : "\r\n";
  char today[40];
  std::snprintf(today, sizeof today, "2024-%02d-%02d", month, day);
  // Mostly a day before the moment, so that most days launch something.
  const std::vector<std::string> dates = {
      "2024-01-01", "2023-12-31", "2023-06-30", "2024-01-01", "2023-12-31",     today,
      "2099-01-01", "1995/03/04", "yesterday",  "",           "2024-03-04 old", "2024-13-40"};
  const std::vector<std::string> hours = {"00", "00", "07", "7",  "23",
                                          "",   "24", "x9", "00", std::to_string(hour)};
  const std::vector<std::string> weekdays = {"月", "火", "水", "木", "金", "土", "日"};
  std::string file = dates[pick(dates.size())] + eol + hours[pick(hours.size())] + eol;
  const int entries = 1 + pick(7);
  for (int n = 0; n < entries; ++n) {
    const std::string command = "ECHO c" + std::to_string(n);
    switch (pick(9)) {
      case 0:
        file += "*," + command;
        break;
      case 1:
        file += std::to_string(1 + pick(31)) + ",*," + command;
        break;
      case 2:
        file += (day < 10 ? "0" : "") + std::to_string(day) + ",*," + command;
        break;
      case 3:
        file += sjis(weekdays[pick(7)]) + ",*," + command;
        break;
      case 4:
        file += "*,\"" + command + ", quoted\"";
        break;
      case 5:
        file += command + " without a marker";
        break;
      case 6:
        file += "*,";
        break;
      case 7:
        file += "01,15,*," + command;
        break;
      default:
        file += "*,  " + command + "  ";
        break;
    }
    if (n + 1 < entries || pick(4) != 0) file += eol;
  }
  if (pick(12) == 0) file += "\x1A";
  const std::vector<std::string> modes = {"", "LJ", "LS", "ls"};
  return {file, moment, modes[pick(modes.size())]};
}

// The differential: generated days through oblimaru.exe under Wine and the
// POSIX program under LC_ALL=C, compared by exit status, redirected bytes,
// rewritten file, NAME.bak and the commands received. OBLIMARU_WINE_DIFF_SEED
// replays a seed; OBLIMARU_WINE_DIFF_CASES sets how many days (40 by default).
TEST(WineBlackBox, GeneratedDaysGiveWhatThePosixProgramGives) {
  {
    TempDir dir;
    writeFile(dir / "DAILY.ENV", withCanary("2024-03-04\r\n00\r\n", ""));
    runWindows(dir, {"daily.env"}, "2024-03-05 09:30:00");
    ASSERT_EQ(calls(dir), " /C CANARY\n") << "the recorder, not cmd.exe, gets the commands";
  }
  const char* seedText = std::getenv("OBLIMARU_WINE_DIFF_SEED");
  const char* casesText = std::getenv("OBLIMARU_WINE_DIFF_CASES");
  const unsigned seed =
      seedText ? static_cast<unsigned>(std::stoul(seedText)) : std::random_device{}();
  const int cases = casesText ? std::stoi(casesText) : 40;
  SCOPED_TRACE("OBLIMARU_WINE_DIFF_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  int launched = 0, backedUp = 0, rewritten = 0;
  for (int n = 0; n < cases; ++n) {
    const GeneratedDay day = generateDay(random);
    SCOPED_TRACE("case " + std::to_string(n) + " at " + day.moment + " mode '" + day.mode + "'");
    RunFiles posixFiles;
    writeFile(posixFiles.env, day.file);
    RunOptions options;
    options.cwd = posixFiles.dir.path();
    options.args = {"daily.env"};
    if (!day.mode.empty()) options.args.push_back(day.mode);
    options.env = withComspec(posixFiles.interpreter);
    options.env.push_back("LC_ALL=C");
    options.fakeTime = day.moment;
    const RunResult posix = runProgram(options);

    TempDir dir;
    writeFile(dir / "DAILY.ENV", day.file);
    std::vector<std::string> words = {"daily.env"};
    if (!day.mode.empty()) words.push_back(day.mode);
    const RunResult windows = runWindows(dir, words, day.moment);

    std::string expectedCalls;
    // "-c|command" there, " /C command" here; an empty command starts the
    // interpreter with no argument on both. The POSIX recorder has the
    // command's Shift-JIS bytes (LC_ALL=C), this one its characters in UTF-8:
    // a weekday's kanji reaches a command where a line is cut short.
    std::istringstream lines(Cp932Codec().textToTarget(posixFiles.calls()));
    for (std::string line; std::getline(lines, line);) {
      expectedCalls += line.empty() ? "\n" : " /C " + line.substr(3) + "\n";
    }
    EXPECT_EQ(windows.exitStatus, posix.exitStatus);
    EXPECT_EQ(windows.out, posix.out) << windows.err;
    EXPECT_EQ(readFile(dir / "DAILY.ENV"), readFile(posixFiles.env));
    const fs::path posixBackup = posixFiles.dir / "daily.env.bak";
    const fs::path windowsBackup = dir / "DAILY.ENV.bak";
    ASSERT_EQ(fs::exists(windowsBackup), fs::exists(posixBackup));
    if (fs::exists(posixBackup)) {
      EXPECT_EQ(readFile(windowsBackup), readFile(posixBackup));
    }
    EXPECT_EQ(calls(dir), expectedCalls);
    launched += !expectedCalls.empty();
    backedUp += fs::exists(posixBackup);
    rewritten += readFile(posixFiles.env) != day.file;
    if (HasFailure()) {
      ADD_FAILURE() << "the file:\n" << day.file;
      break;
    }
  }
  std::cout << "generated days (seed " << seed << "): " << cases << ", " << launched
            << " launching commands, " << rewritten << " rewritten, " << backedUp
            << " keeping NAME.bak\n";
}

// oblimaru-edit.exe on DAILY.ENV in the test's folder, its output piped (no
// console), with fake_editor.exe as the editor in `mode`, replacing aaa by bbb.
RunResult runWindowsEdit(const TempDir& dir, const std::string& mode) {
  RunOptions options;
  options.cwd = dir.path();
  options.env = {"TMPDIR=" + envOrFail("OBLIMARU_WINE_TMPDIR"),
                 "VISUAL=" + windowsName(programs() / "fake_editor.exe") + " " + mode + " aaa bbb"};
  return runCommand({"wine", windowsName(programs() / "oblimaru-edit.exe"), "daily.env"}, options);
}

// The temporary files oblimaru-edit.exe left in the prefix's temporary folders.
// Every run of oblimaru-edit.exe leaves its file there while it runs, so the
// tests that run it are the suites WineEdit and WineEditTmux, which
// scripts/test-windows runs one after another, never beside each other.
std::vector<std::string> editLeftovers() {
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(driveC() / "users")) {
    if (entry.path().filename().string().rfind("oblimaru-edit-", 0) == 0) {
      left.push_back(entry.path().string());
    }
  }
  return left;
}

// The editor gets the text in UTF-8 with a byte order mark and CR LF (the
// scripted editor exits 3 otherwise); the saved text goes back in Shift-JIS
// with CR LF, the Japanese characters as they were.
TEST(WineEdit, TheEditorsTextIsUtf8WithABomAndGoesBackAsShiftJis) {
  TempDir dir;
  writeFile(dir / "daily.env", sjis("2024-03-04\r\n07\r\n*,ECHO ソ表 aaa\r\n"));
  const RunResult r = runWindowsEdit(dir, "edit");
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(readFile(dir / "daily.env"), sjis("2024-03-04\r\n07\r\n*,ECHO ソ表 bbb\r\n"));
  EXPECT_EQ(editLeftovers(), std::vector<std::string>{});
}

// What the editor leaves at the temporary name is read only if it is a file.
TEST(WineEdit, AFolderLeftByTheEditorIsNotReadAndNothingIsWritten) {
  TempDir dir;
  const std::string file = "2024-03-04\r\n07\r\n*,ECHO aaa\r\n";
  writeFile(dir / "daily.env", file);
  const RunResult r = runWindowsEdit(dir, "folder");
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(dir / "daily.env"), file);
  EXPECT_EQ(editLeftovers(), std::vector<std::string>{}) << "the folder goes too";
}

// An editor that hands the file to an instance already running and ends at
// once, the text unchanged: without a console to wait on, nothing is written.
TEST(WineEdit, AnEditorThatReturnsAtOnceWritesNothingWithoutAConsole) {
  TempDir dir;
  const std::string file = "2024-03-04\r\n07\r\n*,ECHO aaa\r\n";
  writeFile(dir / "daily.env", file);
  const RunResult r = runWindowsEdit(dir, "handoff");
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("nothing is written"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(dir / "daily.env"), file);
}

// The console under Wine in a real terminal: tmux, a cleared 80 x 25 pane
// (Wine's console draws at absolute positions and takes the cursor as 0,0).
class WineTmux : public ::testing::Test {
 protected:
  WineTmux()
      : tmux_(80, 25,
              {"WINEPREFIX=" + envOrFail("WINEPREFIX"), "WINEDEBUG=-all",
               "TMPDIR=" + envOrFail("OBLIMARU_WINE_TMPDIR")}) {}

  // Runs oblimaru.exe with `words` in the test's folder, then prints a mark
  // with its exit status.
  void run(const std::string& words, const std::string& mark) {
    tmux_.typeLine("clear; cd " + shellQuote(dir_.path().string()) + " && wine " +
                   shellQuote(windowsName(programs() / "oblimaru.exe")) + " " + words + "; echo " +
                   mark + " $?");
  }

  // Presses a key until the mark shows that the run ended, then clears
  // whatever reached the shell's line after it. A key typed while Wine's
  // console is still starting on a loaded machine can be lost before the run
  // reads it; the run must end on a key it does read.
  bool pressUntil(const std::string& key, bool literal, const std::string& mark) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      tmux_.sendKeys(key, literal);
      if (tmux_.waitFor(mark, std::chrono::milliseconds(400))) {
        tmux_.sendKeys("C-u");
        return true;
      }
    }
    return false;
  }

  TempDir dir_;
  TmuxSession tmux_;
};

// The cell a text starts at: under Wine every model cell is one character
// (the right half of a double-width character is U+200B), so cells are
// counted as UTF-8 characters.
int cellOf(const std::string& line, const std::string& text) {
  const std::size_t at = line.find(text);
  if (at == std::string::npos) return -1;
  int cells = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++cells;
  }
  return cells;
}

TEST_F(WineTmux, BannerColoursUsageScreenAndAKeyOrCtrlCEndingTheWait) {
  run("", "END");
  ASSERT_TRUE(tmux_.waitFor("↑")) << tmux_.capture();
  EXPECT_NE(tmux_.capture(true).find("\x1b[31mOBLIMARU \x1b[36mFor MS-DOS Ver.1.95 By HOZU"
                                     "\x1b[32m  Support and bug reports: see README.md"),
            std::string::npos)
      << "red, cyan, green: " << tmux_.capture(true);
  const std::vector<std::string> lines = tmux_.captureLines();
  int example = -1, arrow = -1;
  for (const std::string& line : lines) {
    if (line.find("*,A:") != std::string::npos) example = cellOf(line, "*,A:");
    if (line.find("↑") != std::string::npos) arrow = cellOf(line, "↑");
  }
  EXPECT_EQ(example, 22) << tmux_.capture();
  EXPECT_EQ(arrow, example) << "the arrow under *, with double-width characters in two cells";
  EXPECT_TRUE(pressUntil("x", true, "END 0")) << tmux_.capture();

  run("", "AGAIN");
  ASSERT_TRUE(tmux_.waitFor("↑")) << tmux_.capture();
  tmux_.sendKeys("C-c");
  EXPECT_TRUE(tmux_.waitFor("AGAIN 0"))
      << "Ctrl-C is the key 03h, not the end of the program: " << tmux_.capture();
}

TEST_F(WineTmux, TheAnnouncementsWithTheCommandsOutputBelowThem) {
  // A known command through cmd.exe itself: its output must come below the
  // announcement, not over it.
  writeFile(dir_ / "DAILY.ENV", "2000-01-01\r\n00\r\n*,echo hello-from-cmd\r\n");
  run("daily.env", "END");
  ASSERT_TRUE(tmux_.waitFor("END 0")) << tmux_.capture();
  const std::vector<std::string> lines = tmux_.captureLines();
  std::size_t announced = lines.size(), output = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("echo hello-from-cmd") != std::string::npos) announced = i;
    if (lines[i].rfind("hello-from-cmd", 0) == 0) output = i;
  }
  ASSERT_LT(announced, lines.size()) << tmux_.capture();
  EXPECT_GT(output, announced) << tmux_.capture();
  EXPECT_LT(output, lines.size()) << tmux_.capture();
  EXPECT_NE(readFile(dir_ / "DAILY.ENV").substr(0, 10), "2000-01-01") << "the day is recorded";
}

// With a console, an editor that returns at once is waited for: the question,
// then the text as the instance running meanwhile saved it.
class WineEditTmux : public WineTmux {};

TEST_F(WineEditTmux, AnEditorThatReturnsAtOnceIsWaitedForOnTheConsole) {
  writeFile(dir_ / "daily.env", "2024-03-04\r\n07\r\n*,ECHO aaa\r\n");
  const fs::path mark = dir_ / "saved";
  tmux_.typeLine(
      "clear; cd " + shellQuote(dir_.path().string()) +
      " && VISUAL=" + shellQuote(windowsName(programs() / "fake_editor.exe") + " handoff aaa bbb") +
      " OBLIMARU_TEST_MARK=" + shellQuote(windowsName(mark)) + " wine " +
      shellQuote(windowsName(programs() / "oblimaru-edit.exe")) + " daily.env; echo EDITED $?");
  ASSERT_TRUE(tmux_.waitFor("Press Enter when you have saved and closed the file"))
      << tmux_.capture();
  // The instance makes the mark, then writes into it: wait for what it says.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(mark) && !readFile(mark).empty(); },
                        std::chrono::seconds(30)));
  EXPECT_EQ(readFile(mark), "0") << "the running instance saved the file";
  ASSERT_TRUE(pressUntil("Enter", false, "EDITED 0")) << tmux_.capture();
  EXPECT_EQ(readFile(dir_ / "daily.env"), "2024-03-04\r\n07\r\n*,ECHO bbb\r\n");
}

}  // namespace
}  // namespace oblimaru::test
