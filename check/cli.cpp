/*
 * Runs the checker's command line from the arguments to the exit status. runCheck parses the
 * options, reads the clock once and the file whole, has the bytes analyzed, previews one day or a
 * span of days, and prints one report as text or JSON. A failure on the way ends through Trouble,
 * which writes the message and gives the status to return. The moment to preview is settled after
 * the analysis, because a date without a time needs the file's earliest hour.
 */
#include "check/cli.h"

#include <filesystem>

#include "check/platform.h"
#include "check/report.h"
#include "oblimaru_version.h"
#include "text/file_name.h"

namespace oblimaru::check {

namespace {

// The limit is also written out as 3660 in both messages for --days, which must change with it.
constexpr int kMaxDays = 3660;

// kUsageJa says the same in Japanese, so an option or exit status changed here has to be changed
// there too.
const char* kUsage =
    "Usage: oblimaru-check [OPTIONS] FILE\n"
    "Explains an OBLIMARU environment file, finds its mistakes and shows what a run\n"
    "would do, reading it exactly as the run does. The file is never written or locked.\n"
    "\n"
    "  --at 'YYYY-MM-DD HH:MM[:SS]'  the moment to preview, local time (default: now);\n"
    "                also YYYY-MM-DDTHH:MM[:SS], YYYY-MM-DD (at the file's earliest\n"
    "                hour) and HH:MM[:SS] (today)\n"
    "  --days N      N days from that day as a calendar: each day is the day's first\n"
    "                run at its earliest hour (line 1 holding that day's date is\n"
    "                read as the day before's)\n"
    "  --mode LJ|LS  the run's mode word (default LJ)\n"
    "  --json        the same content as JSON for scripts\n"
    "  --help        this text\n"
    "  --version     the version\n"
    "\n"
    "Findings read FILE:LINE:COLUMN: error|warning|note: message, then the fix;\n"
    "columns count bytes. Exit status: 0 no errors or warnings (notes do not count),\n"
    "1 warnings, 2 errors, 3 trouble (the file could not be read, wrong arguments).\n";

const char* kUsageJa =
    "使い方: oblimaru-check [オプション] ファイル\n"
    "OBLIMARU の環境ファイルを実行と同じように読んで説明し、間違いを見つけ、実行が何を\n"
    "するかを表示します。ファイルに書き込むことも、ロックすることもありません。\n"
    "\n"
    "  --at 'YYYY-MM-DD HH:MM[:SS]'  表示する時刻（ローカル時刻、省略時は今）。\n"
    "                YYYY-MM-DDTHH:MM[:SS]、YYYY-MM-DD（ファイルの開始時刻）、\n"
    "                HH:MM[:SS]（今日）も指定できます\n"
    "  --days N      その日から N 日分をカレンダーで表示（各日はその日の最初の実行として\n"
    "                開始時刻に実行。1 行目がその日の日付なら前日の日付として読む）\n"
    "  --mode LJ|LS  実行のモード（省略時は LJ）\n"
    "  --json        同じ内容を JSON で出力\n"
    "  --help        この説明\n"
    "  --version     バージョン\n"
    "\n"
    "見つかった問題は ファイル:行:桁: error|warning|note: 説明 の形で、次の行に直し方を\n"
    "表示します。桁はバイトで数えます。終了コード: 0 エラーも警告もなし（注意は数えない）、\n"
    "1 警告あり、2 エラーあり、3 問題（ファイルが読めない、引数が違う）。\n";

// Trouble is said on standard error in the user's language; with --json,
// standard output still gets its one object, the message in English.
struct Trouble {
  // A reference to the caller's terminal and a pointer to its file name, so both must outlive this
  // object. The pointer is null until the arguments are parsed, and JSON errors before that carry
  // no file name.
  const Terminal& terminal;
  bool json = false;
  const std::string* file = nullptr;

  // Returns the exit status, so that a caller can report and leave in one statement.
  int operator()(const std::string& en, const std::string& ja) const {
    writeErr("oblimaru-check: " + (terminal.japanese ? ja : en) + "\n");
    if (json) writeOut(renderJsonError(en, file));
    return kExitTrouble;
  }
};

}  // namespace

namespace {

// What the platform says of the file, its fix lines naming the file as the
// user gave it (the platform names it by its whole path, or as FILE), shown
// as names are shown. The messages keep the whole path.
FileFacts factsAsGiven(const std::string& name) {
  FileFacts facts = factsOf(name);
  std::error_code error;
  // The error_code form does not throw when the path cannot be made absolute; the loop below then
  // leaves the fix lines as they are.
  const std::string whole = std::filesystem::absolute(name, error).string();
  auto replaceWord = [](std::string& text, const std::string& word, const std::string& by) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
      // Replaces the word just where blanks or the ends of the text bound it: for /d/a.env, a
      // longer /d/a.env.bak is passed over and the search goes on. One replacement is made at
      // most.
      const bool alone = (at == 0 || text[at - 1] == ' ') &&
                         (at + word.size() == text.size() || text[at + word.size()] == ' ');
      if (alone) {
        text.replace(at, word.size(), by);
        return;
      }
    }
  };
  for (WritableBy& w : facts.writable) {
    // A fix for a directory on the path keeps its whole path; just the one for the file itself
    // gets the name as given.
    if (!error && w.path == shownFileName(whole)) replaceWord(w.fix, w.path, shownFileName(name));
  }
  replaceWord(facts.readableFix, "FILE", shownFileName(name));
  return facts;
}

}  // namespace

int runCheck(const std::vector<std::string>& args) {
  const Terminal terminal = openTerminal();
  bool json = false;
  std::optional<AtMoment> at;
  std::optional<int> days;
  Bytes modeWord = "LJ";
  std::optional<std::string> file;
  // --json anywhere makes every outcome JSON, the trouble before it included.
  for (const std::string& a : args) {
    // After -- the next word is a file name, so a --json there is not taken as the option.
    if (a == "--") break;
    if (a == "--json") json = true;
  }
  Trouble trouble{terminal, json, nullptr};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i past the value so that the loop does not read it again as an option. At the end of
    // the arguments it gives nullopt, which each option turns into its own message.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    // Answers at once with status 0, so arguments after it are not looked at, while a mistake
    // before it has already returned.
    if (a == "--help" || a == "-h") {
      const std::string usage = terminal.japanese ? kUsageJa : kUsage;
      writeOut(json ? renderJsonField("usage", usage) : usage);
      return 0;
    } else if (a == "--version") {
      const std::string version = "oblimaru-check " + std::string(kProjectVersion);
      writeOut(json ? renderJsonField("version", version) : version + "\n");
      return 0;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--at") {
      const auto text = value();
      at = text ? parseAt(*text) : std::nullopt;
      if (!at) {
        return trouble(
            "--at takes a moment such as '2026-03-05 08:00', a day such as 2026-03-05 or a "
            "time of today such as 08:00",
            "--at には '2026-03-05 08:00' のような時刻、2026-03-05 のような日付、08:00 "
            "のような今日の時刻を指定します");
      }
    } else if (a == "--days") {
      const auto text = value();
      int n = 0;
      // Five digits at most keep stoi within range. A missing, empty, overlong or non-numeric
      // value leaves n at 0, so the range check below refuses it with the same message.
      if (text && !text->empty() && text->size() <= 5 &&
          text->find_first_not_of("0123456789") == std::string::npos) {
        n = std::stoi(*text);
      }
      if (n < 1 || n > kMaxDays) {
        return trouble("--days takes a number of days from 1 to 3660",
                       "--days には 1 から 3660 までの日数を指定します");
      }
      days = n;
    } else if (a == "--mode") {
      const auto text = value();
      // Both letters must be in the same case: lj and LJ are accepted, Lj is refused.
      if (!text || (*text != "LJ" && *text != "LS" && *text != "lj" && *text != "ls")) {
        return trouble("--mode takes LJ or LS", "--mode には LJ か LS を指定します");
      }
      // The run's word 2, upper-cased as the run's command line upper-cases it.
      modeWord = (*text == "LS" || *text == "ls") ? "LS" : "LJ";
    } else if (a == "--") {
      // Takes the next argument as FILE even when it begins with a dash, which the branch below
      // would refuse as an unknown option.
      if (i + 1 < args.size() && !file) file = args[++i];
    } else if (a.starts_with("-") && a != "-") {
      return trouble("unknown option " + a + " (see --help)",
                     "不明なオプション " + a + "（--help を参照）");
    } else if (!file) {
      file = a;
    } else {
      return trouble("only one FILE (see --help)", "ファイルは一つだけです（--help を参照）");
    }
  }
  if (!file) return trouble("no FILE given (see --help)", "ファイルがありません（--help を参照）");

  // Set once the file is known, so that JSON errors from here on name it. It points into file,
  // which must not be changed after this.
  trouble.file = &*file;
  // The name in messages: never its raw bytes (text/file_name.h).
  const std::string shown = shownFileName(*file);
  // Read once and used throughout, so that the open error, today's date for --at and the default
  // moment cannot disagree across midnight.
  const ClockReading now = systemClock().now();
  FileBytes read = readWholeFile(*file);
  if (!read.bytes) {
    // What a run reports: for a file it cannot open, what run() itself says
    // then; for one it cannot read, the reading's number.
    const int runError = read.openFailure && !read.absent
                             ? runErrorOnOpen(*file, read.openFailure->fault,
                                              read.openFailure->fileExists, now, modeWord)
                             : read.errorNumber;
    std::string number = std::to_string(read.errorNumber);
    if (read.absent) {
      return trouble(
          shown +
              ": no such file; a run would create it with today's date and no entry "
              "(the reading fails with error " +
              number + ")",
          shown +
              ": ファイルがありません。実行は今日の日付だけのファイルを作ります（読み込み"
              "はエラー " +
              number + "）");
    }
    // Replaces the number of the reading, which the message for a missing file used, by the one a
    // run would report.
    number = std::to_string(runError);
    return trouble(shown + ": cannot be read: " + read.reason + "; a run fails with error " +
                       number + " and leaves the file as it is",
                   shown + ": 読めません: " + read.reason + "。実行はエラー " + number +
                       " で失敗し、ファイルはそのままです");
  }
  // Moves the bytes into the analysis; read.bytes must not be used below.
  const Analysis analysis = analyze(std::move(*read.bytes), factsAsGiven(*file));
  // now supplies the day when --at gave a time alone, and the earliest hour supplies the time when
  // it gave a day alone.
  const ClockReading moment = at ? momentOf(*at, now, analysis.reading.run.earliestHour) : now;
  const std::vector<DayPreview> preview =
      days ? previewDays(analysis.reading, *file, moment, *days, modeWord)
           : std::vector<DayPreview>{previewDay(analysis.reading, *file, moment, modeWord)};
  const ReportModel model = reportModel(*file, analysis, preview, days.has_value());
  writeOut(json ? renderJson(model) : renderText(model, {terminal.japanese, terminal.colour}));
  // The status comes from the same summary that was printed, so the report and the exit code
  // agree.
  return exitStatusOf(model.summary);
}

}  // namespace oblimaru::check
