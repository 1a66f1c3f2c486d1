/*
 * Keeps one table that pairs each kind of finding with its severity, its id and its wording in
 * English and Japanese, and turns that wording into finished text. No code here decides whether a
 * finding applies to a file; a caller brings the kind and the values. ruleOf gives the row for a
 * kind, and fillIn then puts the values and the file's name into whichever text of the row is
 * wanted. The table is constant and the functions keep no state between calls, so they can be
 * called in any order.
 */
#include "check/findings.h"

#include <stdexcept>

#include "text/file_name.h"

namespace oblimaru::check {

namespace {

using enum FindingKind;
using enum Severity;

// The conversion that repairs line ends of every kind: CRs already at a line's
// end are taken off before one is put back, so a converted file is never
// converted twice.
// {file} is the file's name as the user gave it, {old} the name it is moved
// to first, both as a shell reads them.
#define OBLIMARU_SED "LC_ALL=C sed 's/\\r*$/\\r/'"
// The move has to come first because the commands after it write to {file} with a redirection, and
// a shell empties the target before the command starts: reading and writing the same name would
// lose the content. With && a failed move stops there and leaves {file} as it was. The && also
// binds more loosely than a pipe, so in the iconv rows the whole pipeline waits for the move.
#define OBLIMARU_MOVE "mv {file} {old} && "
// For example, a line ending in LF alone gains one CR, one ending in CR CR LF loses both CRs and
// gets one back, and one ending in CR LF comes out unchanged. LC_ALL=C makes sed work on single
// bytes, so Shift-JIS text is not rejected as malformed in a UTF-8 locale.
#define OBLIMARU_LINE_ENDS OBLIMARU_MOVE OBLIMARU_SED " {old} > {file}"
// These are macros and not constants because the rows join them to the text around them as
// adjacent string literals, which the compiler does only with literals. The {file} inside stays a
// placeholder until fillIn replaces it. The UTF-16 row does not offer this command, only the iconv
// conversion.
#define OBLIMARU_REPAIR "oblimaru-edit --repair {file}"

// The columns go by position: kind, severity, id, a path under fuzz/corpus or check/fixtures, then
// message and advice in English, then message and advice in Japanese. The path is empty for
// findings about permissions, the lock or the file's name, which do not come from the file's
// bytes. All four texts of a row draw on one list of values, so a number means the same value in
// each of them. Where the wording differs by language, the values hold both:
// selector-never-matches takes {2} and {3} in English but {5} and {4} in Japanese. Renumbering a
// placeholder means changing the code that supplies the values too.
constexpr FindingRule kTable[] = {
    {HourTooShort, Error, "hour-too-short", "fuzz/corpus/field_reader/hour_one_byte",
     "the hour text {1} has fewer than two bytes: the reading stops here and no entry ever runs",
     "Write the hour with two digits, such as 07.",
     "時刻 {1} が 2 バイトに足りません。読み込みはここで止まり、どのエントリも実行されません",
     "時刻は 07 のように 2 桁で書いてください。"},
    {HourOver24, Error, "hour-over-24", "check/fixtures/hour_over_24.env",
     "the earliest hour {1} is over 24: no run ever reaches it, so nothing ever runs",
     "Write an hour from 00 to 23.",
     "開始時刻 {1} は 24 を超えています。この時刻にはならないので、何も実行されません",
     "00 から 23 までの時刻を書いてください。"},
    {Hour24, Warning, "hour-24", "check/fixtures/hour_24.env",
     "the earliest hour 24 is reached only from 23:59:59.50 on: the commands run only in the last "
     "half second of a day",
     "Write an hour from 00 to 23.",
     "開始時刻 24 になるのは 23:59:59.50 "
     "以降だけです。コマンドは一日の最後の半秒にしか実行されません",
     "00 から 23 までの時刻を書いてください。"},
    {HourNotDigits, Warning, "hour-not-digits", "check/fixtures/hour_not_digits.env",
     "the hour text {1} does not begin with two digits: its first two bytes count as hour {2}",
     "Write the hour with two digits, such as 07.",
     "時刻 {1} は 2 桁の数字で始まっていません。先頭の 2 バイトは時刻 {2} として扱われます",
     "時刻は 07 のように 2 桁で書いてください。"},
    {HourMinutesIgnored, Note, "hour-minutes-ignored", "fuzz/corpus/field_reader/hour_with_minutes",
     "only the first two bytes of the hour text {1} count: the earliest hour is {2}",
     "Write the hour alone, such as 07.",
     "時刻 {1} は先頭の 2 バイトだけが使われます。開始時刻は {2} です",
     "時刻は 07 のように時だけを書いてください。"},
    {LastRunNotDate, Note, "last-run-not-date", "check/fixtures/last_run_not_date.env",
     "line 1 holds {1}, not a date: the first run writes today's date there",
     "Leave line 1 to OBLIMARU, or write a date such as 1995-03-04.",
     "1 行目は日付ではなく {1} です。最初の実行がここに今日の日付を書きます",
     "1 行目は OBLIMARU に任せるか、1995-03-04 のような日付を書いてください。"},
    {LfOnly, Error, "lf-only", "fuzz/corpus/field_reader/lf_only",
     "this line ends in LF alone, which ends nothing: the line runs on into the next one as one "
     "field ({1} such line ends)",
     "Repair it with " OBLIMARU_REPAIR
     ", or write the file with CR LF line ends: " OBLIMARU_LINE_ENDS ".",
     "この行の改行は LF だけです。LF では行が終わらないので、次の行とつながって一つのフィールドに"
     "なります（このような改行が {1} 個）",
     OBLIMARU_REPAIR " で直すか、改行を CR LF にしてください: " OBLIMARU_LINE_ENDS "。"},
    {CrCrLf, Error, "cr-cr-lf", "check/fixtures/cr_cr_lf.env",
     "this line ends in CR CR LF (the file was converted twice): each such line end adds an empty "
     "field ({1} such line ends)",
     "Repair it with " OBLIMARU_REPAIR
     ", or take the CRs off before adding them: " OBLIMARU_LINE_ENDS ".",
     "この行の改行は CR CR LF です（二重に変換されています）。この改行ごとに空のフィールドが一つ"
     "増えます（このような改行が {1} 個）",
     OBLIMARU_REPAIR " で直すか、CR を取り除いてから付け直してください: " OBLIMARU_LINE_ENDS "。"},
    {ByteOrderMark, Warning, "byte-order-mark", "check/fixtures/byte_order_mark.env",
     "the file begins with a UTF-8 byte-order mark: line 1 never equals a date until a run "
     "rewrites it",
     "Save the file in Shift-JIS without a byte-order mark.",
     "ファイルが UTF-8 のバイト順マークで始まっています。実行が書き直すまで 1 行目は日付と一致"
     "しません",
     "バイト順マークなしのシフト JIS で保存してください。"},
    {Utf16, Error, "utf-16", "check/fixtures/utf16.env",
     "the file is written in UTF-16: its NUL bytes are dropped and nothing reads as meant",
     "Convert it: " OBLIMARU_MOVE "iconv -f UTF-16 -t CP932 {old} | " OBLIMARU_SED " > {file}.",
     "ファイルが UTF-16 で書かれています。NUL バイトは捨てられ、意図どおりには読まれません",
     "変換してください: " OBLIMARU_MOVE "iconv -f UTF-16 -t CP932 {old} | " OBLIMARU_SED
     " > {file}。"},
    {Utf8, Error, "utf-8", "fuzz/corpus/field_reader/utf8",
     "the file looks like UTF-8 ({1} here): weekday names never match and commands reach the "
     "interpreter garbled",
     "Repair it with " OBLIMARU_REPAIR ", or convert it to Shift-JIS: " OBLIMARU_MOVE
     "iconv -f UTF-8 -t CP932 {old} | " OBLIMARU_SED " > {file}.",
     "ファイルが UTF-8 のようです（ここに {1}）。曜日は一致せず、コマンドは文字化けして"
     "インタープリタに渡ります",
     OBLIMARU_REPAIR " で直すか、シフト JIS に変換してください: " OBLIMARU_MOVE
                     "iconv -f UTF-8 -t CP932 {old} | " OBLIMARU_SED " > {file}。"},
    {SelectorNeverMatches, Warning, "selector-never-matches",
     "check/fixtures/selector_never_matches.env", "the selector {1} never matches: {2}", "{3}",
     "セレクタ {1} は一致することがありません: {5}", "{4}"},
    {EntryNeverRuns, Error, "entry-never-runs", "check/fixtures/entry_never_runs.env",
     "the selector {1} never matches ({2}), and the entry has no other: its command never runs",
     "{3}",
     "セレクタ {1} は一致することがなく（{5}）、ほかのセレクタもないので、このコマンドは実行"
     "されません",
     "{4}"},
    {SelectorTwice, Warning, "selector-twice", "check/fixtures/selector_twice.env",
     "the selector {1} is written twice: the command runs twice on such a day",
     "Write each selector once.",
     "セレクタ {1} が二回書かれています。その日にはコマンドが二回実行されます",
     "セレクタは一回ずつ書いてください。"},
    {DayNotEveryMonth, Note, "day-not-every-month", "check/fixtures/day_not_every_month.env",
     "day {1} does not come in every month: the entry skips the months without it",
     "Add another day if the command must run every month.",
     "{1} 日のない月があります。その月にはこのエントリは実行されません",
     "毎月実行するなら別の日も書いてください。"},
    {MissingMarker, Error, "missing-marker", "fuzz/corpus/field_reader/missing_marker",
     "this group has no marker *: it runs on into line {1}, and its fields become selectors of "
     "that entry that never match, so its command never runs",
     "Put * before the command, as in *,COMMAND.",
     "このグループには * がありません。{1} 行目まで続き、そのエントリの一致しないセレクタになる"
     "ので、このコマンドは実行されません",
     "*,COMMAND のように、コマンドの前に * を書いてください。"},
    {MarkerWithoutCommand, Error, "marker-without-command", "fuzz/corpus/field_reader/marker_last",
     "the marker is the last field of the file: no command follows, so the group gives no entry",
     "Write the command after the marker, as in *,COMMAND.",
     "* がファイルの最後のフィールドです。コマンドがないので、エントリになりません",
     "*,COMMAND のように、* の後にコマンドを書いてください。"},
    {UnfinishedGroup, Error, "unfinished-group", "check/fixtures/no_marker_at_end.env",
     "the file ends in this group before its marker *: the group gives no entry",
     "Put * before the command, as in *,COMMAND.",
     "このグループは * の前でファイルが終わっています。エントリになりません",
     "*,COMMAND のように、コマンドの前に * を書いてください。"},
    {ThirtyWithoutMarker, Error, "thirty-without-marker",
     "fuzz/corpus/field_reader/thirty_without_marker",
     "thirty fields without a marker: this group gives no entry and uses up one of the twenty; "
     "the next group begins at line {1}",
     "Put * before the command, and keep at most 29 selectors.",
     "* のないフィールドが 30 個あります。このグループはエントリにならず、20 グループの一つを"
     "使います。次のグループは {1} 行目から始まります",
     "コマンドの前に * を書き、セレクタは 29 個までにしてください。"},
    {MoreThanTwentyGroups, Error, "more-than-twenty-groups",
     "fuzz/corpus/field_reader/twenty_one_groups",
     "the reading stops after twenty groups: this group and the {1} after it are never read",
     "Keep at most twenty entries in the file.",
     "読み込みは 20 グループで終わります。このグループと後の {1} グループは読まれません",
     "エントリは 20 個までにしてください。"},
    {FieldOverLimit, Error, "field-over-limit", "check/fixtures/field_over_limit.env",
     "this field is longer than 32,767 bytes: the reading stops here and nothing after it runs",
     "Shorten the field; a long command belongs in a script.",
     "このフィールドは 32,767 バイトを超えています。読み込みはここで止まり、後ろは実行されません",
     "フィールドを短くしてください。長いコマンドはスクリプトにしてください。"},
    {CommandTooLong, Error, "command-too-long", "check/fixtures/command_too_long.env",
     "the command has {1} bytes, more than the 124 the interpreter takes: it fails with error 5, "
     "the commands after it never run, and in the LJ mode the day is not recorded, so every login "
     "runs the commands before it again",
     "Put the command in a script and name the script here.",
     "コマンドが {1} バイトあり、インタープリタが受け取れる 124 バイトを超えています。エラー 5 で"
     "失敗し、後のコマンドは実行されず、LJ モードでは日付が記録されないので、ログインのたびに"
     "前のコマンドがまた実行されます",
     "コマンドをスクリプトにして、ここにはそのスクリプトを書いてください。"},
    {EmptyCommand, Warning, "empty-command", "check/fixtures/empty_command.env",
     "the command is empty: the interpreter starts interactively and the run waits until you "
     "leave it",
     "Write a command after the marker, or remove the entry.",
     "コマンドが空です。インタープリタが対話モードで起動し、終了するまで実行が止まります",
     "* の後にコマンドを書くか、エントリを消してください。"},
    {CommandCutByComma, Warning, "command-cut-by-comma", "check/fixtures/command_cut_by_comma.env",
     "the command ends at this comma: {1} begins the next group",
     "Put the command in double quotes, as in *,\"COMMAND\".",
     "コマンドはこのコンマで終わります。{1} は次のグループの始まりになります",
     "*,\"COMMAND\" のように、コマンドを二重引用符で囲んでください。"},
    {QuoteOverLineEnd, Warning, "quote-over-line-end", "check/fixtures/quote_over_line_end.env",
     "the double quote opened here closes only at line {1}: the line ends between are part of "
     "the field",
     "Close the quote on the line where it opens.",
     "ここで開いた二重引用符は {1} 行目で閉じます。その間の改行はフィールドの一部になります",
     "二重引用符は開いた行の中で閉じてください。"},
    {CtrlZBeforeEnd, Warning, "ctrl-z-before-end", "fuzz/corpus/field_reader/ctrl_z_cuts_field",
     "a Ctrl-Z ends the data here: the {1} bytes after it are never read",
     "Remove the Ctrl-Z byte (1Ah).",
     "ここの Ctrl-Z でデータが終わります。後ろの {1} バイトは読まれません",
     "Ctrl-Z（1Ah）を取り除いてください。"},
    {NulBytes, Warning, "nul-bytes", "fuzz/corpus/field_reader/nul_bytes",
     "a NUL byte is dropped here ({1} in the file)", "Remove the NUL bytes.",
     "ここの NUL バイトは捨てられます（ファイル全体で {1} 個）",
     "NUL バイトを取り除いてください。"},
    {LoneLeadByte, Warning, "lone-lead-byte", "fuzz/corpus/field_reader/lone_lead_byte",
     "the value ends in {1}, the first byte of a Shift-JIS character without its second: it is "
     "dropped",
     "Complete or remove the last character of the value.",
     "値の最後の {1} はシフト JIS の文字の 1 バイト目だけです。捨てられます",
     "値の最後の文字を完全にするか、取り除いてください。"},
    {WritableByOthers, Warning, "writable-by-others", "",
     "{1} can be written by {2}: whoever can write there can add a command to your login",
     "Take the write permission away: {3}.",
     "{1} は {4} が書き込めます。書き込める人はあなたのログインにコマンドを加えられます",
     "書き込み権を外してください: {3}。"},
    {ReadableByOthers, Note, "readable-by-others", "",
     "the file can be read by {1}, who could then hold its lock and keep your runs quiet",
     "Take the read permission away: {3}.",
     "{2} がこのファイルを読めます。ロックを取って実行を止めることができます",
     "読み取り権を外してください: {3}。"},
    {LockHeld, Note, "lock-held", "",
     "a run holds the file's lock now (process {1}): a run starting now would end quietly",
     "Wait until that run has ended.",
     "いま実行中のものがファイルのロックを持っています（プロセス {1}）。今始まる実行は何もせずに"
     "終わります",
     "その実行が終わるまで待ってください。"},
    {WindowsNameSplit, Warning, "windows-name-split", "",
     "the command line reads this file name as {1}: a - or / in it begins an option word, "
     "a ' escapes the next character, a comma or ; ends the word",
     "Rename the file without these characters, such as daily.env, or put its name in double "
     "quotes on the command line.",
     "コマンドラインはこのファイル名を {1} と読みます。- や / はオプションの始まり、' は次の"
     "文字のエスケープ、, や ; は区切りになります",
     "daily.env のようにこれらの文字のない名前にするか、コマンドラインで名前を二重引用符で囲んで"
     "ください。"},
};

#undef OBLIMARU_REPAIR
#undef OBLIMARU_LINE_ENDS
#undef OBLIMARU_MOVE
#undef OBLIMARU_SED

}  // namespace

// The span takes its length from the array, so a new row needs no count changed elsewhere. It
// points at static storage and stays valid for the whole program.
std::span<const FindingRule> findingTable() { return kTable; }

// Hands back a reference to the row itself, which a caller may keep, since the table outlives
// every call. The search runs from the top, so if a kind had two rows the first would win.
const FindingRule& ruleOf(FindingKind kind) {
  for (const FindingRule& rule : kTable) {
    if (rule.kind == kind) return rule;
  }
  // Reached when a kind is added to the enum without a row here, which the compiler does not
  // notice. It is a logic_error because the mistake lies in the program and not in the file being
  // checked.
  throw std::logic_error("a finding without a row in the table");
}

// For texts shown without a particular file: {file} is filled from the name FILE and {old} from
// FILE.old.
std::string fillIn(std::string_view text, const std::vector<std::string>& args) {
  return fillIn(text, args, "FILE");
}

// Builds the result in one pass from left to right, and what it inserts is not scanned again. A
// value taken from the user's file that happens to contain {1} or {file} therefore appears as
// written. With the value 25, "the earliest hour {1} is over 24" becomes "the earliest hour 25 is
// over 24".
std::string fillIn(std::string_view text, const std::vector<std::string>& args,
                   const std::string& fileName) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i).starts_with("{file}")) {
      out += shownFileName(fileName);
      // Five here and one from the loop's own step pass the six characters of {file}. The same sum
      // gives 4 for {old} and 2 for a numbered placeholder.
      i += 5;
      continue;
    }
    if (text.substr(i).starts_with("{old}")) {
      // The suffix is added before the name is prepared for showing, so that the helper sees the
      // complete new name and not a prepared name with .old stuck on behind.
      out += shownFileName(fileName + ".old");
      i += 4;
      continue;
    }
    // The length is tested before the two characters after the brace are read, so a brace near the
    // end of the text is not read past. Just one digit from 1 to 9 counts: {0}, {10} and a lone
    // brace are copied as ordinary text.
    if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}' && text[i + 1] >= '1' &&
        text[i + 1] <= '9') {
      // Placeholders count from 1 and the values from 0, so {1} takes args[0]. The digit test
      // above keeps the difference from going negative before the cast.
      const auto n = static_cast<std::size_t>(text[i + 1] - '1');
      // A placeholder without a value vanishes from the text and raises nothing: with two values,
      // {3} leaves an empty place.
      if (n < args.size()) out += args[n];
      i += 2;
    } else {
      // Copies byte by byte, which keeps the Japanese texts whole: in UTF-8 no byte of a multibyte
      // character equals a brace, so none is taken for a placeholder.
      out += text[i];
    }
  }
  return out;
}

}  // namespace oblimaru::check
