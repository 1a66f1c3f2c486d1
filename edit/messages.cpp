/*
 * Turns a message's id into finished text in the language chosen when the EditMessages object was
 * built. The lookup goes by position in one constant table: the id picks the row, the language
 * flag picks the wording, the wording is converted to the messages' character set, and only then
 * are the arguments put in. Two compile-time checks tie the table to the enumeration, one on its
 * length and one on its order, so the lookup itself needs no search and no branch for a message
 * that is not found. Nothing here changes after construction: the table is shared by all
 * EditMessages objects, and each call builds a new string.
 */
#include "edit/messages.h"

#include <array>
#include <string_view>

#include "check/findings.h"

namespace oblimaru::edit {

namespace {

// One message in both languages. The wordings are views of string literals, which last as long as
// the program, so a row owns nothing and the whole table can be a constant that the checks below
// read while compiling. A wording built at run time could not be put here.
struct Row {
  // Read only by inOrder(): the lookup trusts the row's position and does not compare this value.
  // It is what lets the compiler notice a row put in the wrong place.
  EditText id;
  // Both wordings get the same argument list, so a number must mean the same thing in each, while
  // its place in the sentence is free. AgainNotToday, for example, has {2} before {3} in English
  // and {3} before {2} in Japanese. A number may also come twice, as {1} does in
  // AgainFieldTooLong. Changing what a number stands for means changing both wordings and the
  // callers that pass the arguments.
  std::string_view en, ja;
};

// In the order of EditText, which the table is indexed by.
constexpr Row kTable[] = {
    {EditText::Help,
     "Usage: oblimaru-edit [--repair] FILE\n"
     "       oblimaru-edit -l [--repair] FILE\n"
     "       oblimaru-edit --again FILE\n"
     "\n"
     "Edits the OBLIMARU environment file FILE in your own editor, as ordinary text in\n"
     "your terminal's character set, and writes it back in the file's own form\n"
     "(Shift-JIS, code page 932, with CR LF line ends) under the same lock as the run.\n"
     "A file that does not exist starts as its two header lines and is created\n"
     "readable by you alone. When you save, the text is checked as oblimaru-check\n"
     "checks it; errors and warnings are shown and you are asked what to do.\n"
     "\n"
     "The editor is $VISUAL, else $EDITOR, else sensible-editor, else vi; its value is\n"
     "a command line for /bin/sh, given the file to edit after it.\n"
     "\n"
     "Options:\n"
     "  -l          print the file as text and end\n"
     "  --repair    open a file written by mistake in UTF-8, with LF-only or CR CR LF\n"
     "              line ends or with a byte-order mark, converted, without asking;\n"
     "              when saved the original is kept as FILE.bak\n"
     "  --again     when today's run is recorded in FILE, put yesterday's date in its\n"
     "              place, so that the next run does today's work again\n"
     "  --help      show this text\n"
     "  --version   show the version\n"
     "\n"
     "Exit status: 0 written or nothing changed, 1 discarded or not written\n"
     "(a file that cannot be edited as text, an error with no terminal to ask),\n"
     "3 trouble (wrong arguments, a file that cannot be read).\n",
     "使い方: oblimaru-edit [--repair] ファイル\n"
     "        oblimaru-edit -l [--repair] ファイル\n"
     "        oblimaru-edit --again ファイル\n"
     "\n"
     "OBLIMARU の環境ファイルを、端末の文字コードの普通のテキストとして自分のエディタで\n"
     "編集し、ファイル本来の形（シフト JIS・コードページ 932、改行 CR LF）で、実行と同じ\n"
     "ロックのもとで書き戻します。ないファイルは 2 行の見出しから始まり、自分だけが読める\n"
     "ファイルとして作られます。保存すると oblimaru-check と同じ検査をし、エラーと警告を\n"
     "示してどうするかを尋ねます。\n"
     "\n"
     "エディタは $VISUAL、なければ $EDITOR、なければ sensible-editor、なければ vi です。\n"
     "値は /bin/sh のコマンド行で、その後ろに編集するファイルが渡されます。\n"
     "\n"
     "オプション:\n"
     "  -l          ファイルをテキストとして表示して終わる\n"
     "  --repair    誤って UTF-8、LF だけや CR CR LF の改行、BOM 付きで書かれたファイルを\n"
     "              尋ねずに変換して開く。保存すると元のファイルは ファイル.bak に残る\n"
     "  --again     今日の実行が記録されていれば、その日付を昨日の日付に戻し、次の実行で\n"
     "              今日の分をもう一度行わせる\n"
     "  --help      この説明を表示する\n"
     "  --version   バージョンを表示する\n"
     "\n"
     "終了ステータス: 0 書いた・変更なし、1 破棄した・書かなかった（テキストとして\n"
     "編集できないファイル、尋ねる端末のないエラー）、3 問題（引数の誤り、読めない\n"
     "ファイル）。\n"},
    {EditText::Usage, "Usage: oblimaru-edit [-l] [--repair] FILE, or --again FILE (see --help)",
     "使い方: oblimaru-edit [-l] [--repair] ファイル、または --again ファイル（--help を参照）"},
    {EditText::UnknownOption, "oblimaru-edit: unknown option {1}",
     "oblimaru-edit: {1} というオプションはありません"},
    {EditText::CannotConvertCharset, "oblimaru-edit: cannot convert between Shift-JIS and {1}",
     "oblimaru-edit: シフト JIS と {1} の間で変換できません"},
    {EditText::BadName, "oblimaru-edit: {1}: {2}", "oblimaru-edit: {1}: {2}"},
    {EditText::CannotBeRead, "oblimaru-edit: {1}: cannot be read: {2}",
     "oblimaru-edit: {1}: 読めません: {2}"},
    {EditText::CannotEditAsText, "{1}:{2}: cannot be edited as text without changing it: {3}",
     "{1}:{2}: 変えずにテキストとして編集することができません: {3}"},
    {EditText::SeeCheck, "oblimaru-edit: see `oblimaru-check {1}`; the file is not changed",
     "oblimaru-edit: `oblimaru-check {1}` を見てください。ファイルは変更していません"},
    {EditText::MistakenForm,
     "oblimaru-edit: {1} is written in {2}, not in Shift-JIS with CR LF line ends: the run does "
     "not read it as it looks",
     "oblimaru-edit: {1} は改行 CR LF のシフト JIS ではなく {2} で書かれています。実行は"
     "見たとおりには読みません"},
    // The parts of a mistaken form's name in Japanese; in English the
    // repair's own description is used.
    {EditText::FormUtf8, "UTF-8", "UTF-8"},
    {EditText::FormShiftJis, "Shift-JIS", "シフト JIS"},
    {EditText::FormLfOnly, "LF-only line ends", "、改行 LF のみ"},
    {EditText::FormCrCrLf, "CR CR LF line ends", "、改行 CR CR LF（二重の変換）"},
    {EditText::FormByteOrderMark, "a byte-order mark", "、バイト順マーク付き"},
    {EditText::RepairOpensIt, "oblimaru-edit: --repair opens it converted; the file is not changed",
     "oblimaru-edit: --repair を付けると変換して開きます。ファイルは変更していません"},
    {EditText::AskOpenConverted,
     "Open it converted? When saved it is written in Shift-JIS with CR LF, the original kept as "
     "{1} [y/n] ",
     "変換して開きますか? 保存すると改行 CR LF のシフト JIS で書かれ、元のファイルは {1} "
     "に残ります [y/n] "},
    {EditText::CannotBeConverted, "{1}:{2}: cannot be converted: {3}",
     "{1}:{2}: 変換できません: {3}"},
    {EditText::FindingLine, "{1}:{2}: {3}: {4}", "{1}:{2}: {3}: {4}"},
    {EditText::FixLine, "    fix: {1}", "    直し方: {1}"},
    {EditText::MoreRefusedLines,
     "oblimaru-edit: more lines hold characters that cannot be written: the first {1} are shown, "
     "and the rest of the text is checked once they are mended",
     "oblimaru-edit: 書き込めない文字のある行がほかにもあります。最初の {1} 行だけを示しました。"
     "直すと残りの部分も確かめます"},
    {EditText::AskEditOrDiscard,
     "What now? (e)dit again, (d)iscard: ", "どうしますか? (e) もう一度編集 (d) 破棄: "},
    {EditText::AskAfterErrors, "What now? (e)dit again, (w)rite anyway, (d)iscard: ",
     "どうしますか? (e) もう一度編集 (w) このまま書く (d) 破棄: "},
    {EditText::AskAfterWarnings, "What now? (e)dit again, (w)rite anyway, (d)iscard [e]: ",
     "どうしますか? (e) もう一度編集 (w) このまま書く (d) 破棄 [e]: "},
    {EditText::NoChanges, "oblimaru-edit: no changes made to {1}",
     "oblimaru-edit: {1} は変更されていません"},
    {EditText::EmptySaved, "oblimaru-edit: the editor saved an empty text",
     "oblimaru-edit: エディタが空のテキストを保存しました"},
    {EditText::AskWriteEmpty, "write an empty file? [y/N] ", "空のファイルを書きますか? [y/N] "},
    {EditText::EmptyNotWritten,
     "oblimaru-edit: an empty file is written only when you say so at a terminal",
     "oblimaru-edit: 空のファイルは端末で確かめたときだけ書きます"},
    {EditText::Written, "oblimaru-edit: {1} written", "oblimaru-edit: {1} を書きました"},
    {EditText::WrittenWithBackup, "oblimaru-edit: {1} written, the original kept as {2}",
     "oblimaru-edit: {1} を書きました。元のファイルは {2} に残しました"},
    {EditText::NotChanged, "oblimaru-edit: {1} not changed",
     "oblimaru-edit: {1} は変更していません"},
    {EditText::ChangedSinceOpened,
     "oblimaru-edit: {1} changed since it was opened (a run records its date there); it is not "
     "overwritten. What changed:",
     "oblimaru-edit: {1} は開いた後に変わりました（実行が日付を記録します）。上書きしていません。"
     "変わったところ:"},
    {EditText::FileGone, "(the file is gone)", "（ファイルがなくなりました）"},
    {EditText::AskAfterChange,
     "What now? (e)dit again (then saved over the file as it is now), (w)rite over it, "
     "(d)iscard: ",
     "どうしますか? (e) もう一度編集（今のファイルに対して保存） (w) 上書きする (d) 破棄: "},
    {EditText::LineOneCarried, "oblimaru-edit: line 1 is now the file's new line 1",
     "oblimaru-edit: 1 行目はファイルの新しい 1 行目にしました"},
    {EditText::LockHeldWaiting,
     "oblimaru-edit: a run of {1} holds its lock; waiting for it to end (Ctrl-C gives up)...",
     "oblimaru-edit: {1} の実行がロックを持っています。終わるのを待っています（Ctrl-C で"
     "やめます）..."},
    {EditText::GaveUpWaiting, "oblimaru-edit: gave up waiting",
     "oblimaru-edit: 待つのをやめました"},
    {EditText::NotWritten, "oblimaru-edit: {1} not written: {2}",
     "oblimaru-edit: {1} を書きませんでした: {2}"},
    {EditText::CannotMakeTemporary, "oblimaru-edit: cannot make a temporary file in {1}: {2}",
     "oblimaru-edit: {1} に一時ファイルを作れません: {2}"},
    {EditText::CannotStart, "oblimaru-edit: cannot start: {1}",
     "oblimaru-edit: 始められません: {1}"},
    {EditText::CannotWriteTemporary, "oblimaru-edit: cannot write {1}: {2}",
     "oblimaru-edit: {1} を書けません: {2}"},
    {EditText::CannotStartShell, "oblimaru-edit: cannot start /bin/sh: {1}",
     "oblimaru-edit: /bin/sh を起動できません: {1}"},
    {EditText::EditorSignalled, "oblimaru-edit: the editor ({1}) was ended by signal {2}",
     "oblimaru-edit: エディタ（{1}）はシグナル {2} で終わりました"},
    {EditText::EditorFailed, "oblimaru-edit: the editor ({1}) ended with status {2}",
     "oblimaru-edit: エディタ（{1}）は終了ステータス {2} で終わりました"},
    {EditText::EditorLeftNothing, "oblimaru-edit: the editor left no file to read at {1}",
     "oblimaru-edit: エディタは {1} に読めるファイルを残しませんでした"},
    {EditText::EditorLeftLink,
     "oblimaru-edit: the editor left a symbolic link at {1}, not the saved text; it is not "
     "followed",
     "oblimaru-edit: エディタは {1} に保存したテキストではなくシンボリックリンクを残しました。"
     "たどりません"},
    {EditText::EditorLeftNotAFile,
     "oblimaru-edit: the editor left {2} at {1}, not a regular file with the saved text",
     "oblimaru-edit: エディタは {1} に保存したテキストの普通のファイルではなく{2}を残しました"},
    {EditText::KindFifo, "a FIFO", "FIFO"},
    {EditText::KindDirectory, "a directory", "ディレクトリ"},
    {EditText::KindDevice, "a device", "装置"},
    {EditText::KindSocket, "a socket", "ソケット"},
    {EditText::KindOther, "something else", "別のもの"},
    {EditText::EditorLeftTooMuch,
     "oblimaru-edit: the saved file {1} is larger than {2} bytes, far more than the text given "
     "to the editor; it is not read",
     "oblimaru-edit: 保存したファイル {1} は {2} バイトより大きく、エディタに渡したテキストより"
     "ずっと大きいので読みません"},
    {EditText::CannotReadSaved, "oblimaru-edit: cannot read {1}: {2}",
     "oblimaru-edit: {1} を読めません: {2}"},
    {EditText::ErrorFileNotFound, "the file is not there", "ファイルがありません"},
    {EditText::ErrorPathNotFound, "a directory on the path is not there",
     "パスの途中のディレクトリがありません"},
    {EditText::ErrorPathAccess, "permission denied, or not a regular file",
     "許可がないか、普通のファイルではありません"},
    {EditText::ErrorWriteProtected, "a read-only file system, or a sharing violation",
     "読み出し専用のファイルシステムか、共有違反です"},
    {EditText::ErrorDiskFull, "no space left on the disk", "ディスクに空きがありません"},
    {EditText::ErrorTooManyFiles, "too many open files", "開いているファイルが多すぎます"},
    {EditText::ErrorIo, "an input/output error", "入出力エラーです"},
    {EditText::ErrorDiskNotReady, "the device is not there", "装置がありません"},
    {EditText::ErrorBadFileName, "the name cannot be used", "その名前は使えません"},
    {EditText::ErrorDevice, "the name is a device", "その名前は装置です"},
    {EditText::ErrorOther, "the system refused it", "システムが受け付けませんでした"},
    {EditText::ErrorNumber, "{1} (error {2})", "{1}（エラー {2}）"},
    {EditText::AgainDone,
     "oblimaru-edit: {1}: line 1 now holds {2}; the next run at or after the earliest hour {3} "
     "does today's work",
     "oblimaru-edit: {1}: 1 行目を {2} にしました。開始時刻 {3} 以降の次の実行が今日の分を"
     "行います"},
    {EditText::AgainMissing, "oblimaru-edit: {1}: no such file; nothing is written",
     "oblimaru-edit: {1}: ファイルがありません。何も書いていません"},
    {EditText::AgainHeld,
     "oblimaru-edit: a run of {1} holds its lock now; nothing is written (try again when it has "
     "ended)",
     "oblimaru-edit: いま {1} の実行がロックを持っています。何も書いていません（終わってから"
     "もう一度どうぞ）"},
    {EditText::AgainNotToday,
     "oblimaru-edit: {1}: line 1 holds {2}, not today's date {3}: today's run is not recorded, so "
     "there is nothing to undo; nothing is written",
     "oblimaru-edit: {1}: 1 行目は今日の日付 {3} ではなく {2} です。今日の実行は記録されて"
     "いないので、戻すものはありません。何も書いていません"},
    {EditText::AgainFieldTooLong,
     "oblimaru-edit: {1}: field 1 has {2} bytes, more than the ten of a date: the file is not in "
     "its proper form; nothing is written. Try `oblimaru-edit --repair {1}`",
     "oblimaru-edit: {1}: フィールド 1 が {2} バイトあり、日付の 10 バイトを超えています。"
     "ファイルが本来の形ではありません。何も書いていません。`oblimaru-edit --repair {1}` を"
     "試してください"},
    {EditText::AgainFailed, "oblimaru-edit: {1}: nothing is written: {2}",
     "oblimaru-edit: {1}: 何も書いていません: {2}"},
    {EditText::AgainKeptChanging,
     "oblimaru-edit: {1}: nothing is written: the file kept changing while it was written",
     "oblimaru-edit: {1}: 何も書いていません: 書き込む間にファイルが変わり続けました"},
    {EditText::RootRefused,
     "oblimaru-edit: {1} is not edited as root: {2}, so others may change the commands root "
     "would run",
     "oblimaru-edit: root としては {1} を編集しません: {2}。root が実行するコマンドをほかの人が"
     "変えられます"},
    {EditText::RootFix, "  fix: {1}", "  直し方: {1}"},
    {EditText::WriterOwner, "{1} is owned by the user {2}", "{1} はユーザー {2} のものです"},
    {EditText::WriterOthers, "{1} is writable by others", "{1} はだれでも書き込めます"},
    {EditText::WriterGroup, "{1} is writable by the group {2}",
     "{1} はグループ {2} が書き込めます"},
    {EditText::WriterAclUser, "{1} is writable by the user {2} (ACL)",
     "{1} は ACL でユーザー {2} が書き込めます"},
    {EditText::WriterAclGroup, "{1} is writable by the group {2} (ACL)",
     "{1} は ACL でグループ {2} が書き込めます"},
};

// The enumerators count from 0 without gaps, so the last one's value plus one is how many there
// are. Leaving out one row makes the table's size equal to WriterAclGroup's own value, one too
// few, and the build stops. This check is needed beside the one on order, which walks only the
// rows that exist and would accept a table cut short at its end. WriterAclGroup stands here as the
// last enumerator: when another is added after it, that one must be named here instead, or a
// missing row for it would go unnoticed and its lookup would read past the table.
static_assert(std::size(kTable) == static_cast<std::size_t>(EditText::WriterAclGroup) + 1,
              "one row for each text");

// Compares each row's id with the row's own index. It is constexpr so that the assertion below can
// run it during compilation; it costs nothing when the program runs. The length check alone would
// not do: swapping the rows of Help (0) and Usage (1) keeps the size right, but here row 0 then
// holds id 1, and the answer is false.
constexpr bool inOrder() {
  // The bound is taken from the table itself, so the loop follows when rows are added or removed.
  // It also keeps each access inside the array, which a constant expression requires: an index
  // past the end would be a compile error, not a wrong answer.
  for (std::size_t i = 0; i < std::size(kTable); ++i) {
    // The cast is needed because EditText is a scoped enumeration, which does not turn into a
    // number by itself. One row left out in the middle shows up at once: without the row for
    // BadName (4), index 4 would hold CannotBeRead (5), and the first mismatch ends the walk.
    if (static_cast<std::size_t>(kTable[i].id) != i) return false;
  }
  // Reached only when the ids run 0, 1, 2 and so on to the last row, which also rules out a row
  // given twice. An empty range of rows would pass too, one more reason why the length is checked
  // separately.
  return true;
}
// With the length check this gives the rule the lookup rests on: the row at an enumerator's value
// is that enumerator's row. Without it, a message moved in the enumeration but not in the table
// would still compile and show the user another message's words. A new message therefore goes into
// the same place in both lists.
static_assert(inOrder(), "the rows in the order of EditText");

}  // namespace

// The arguments are matched by number, the first in the list being {1}, so callers must pass them
// in that order. One message can be an argument of another: readSaved() looks up the kind of file,
// such as KindFifo, and passes that text as {2} of EditorLeftNotAFile.
std::string EditMessages::operator()(EditText id, const std::vector<std::string>& args) const {
  // There is no range check, so the id must be a real enumerator; a number cast to EditText from
  // outside the range would read beyond the table. The reference is enough, since the row is never
  // copied or changed.
  const Row& row = kTable[static_cast<std::size_t>(id)];
  // The order matters: the table's words are UTF-8 and need converting, while the arguments go in
  // as they are. Filling in first would send the arguments through the conversion as well, and a
  // nested message such as the kind of file, already converted by its own call, would be converted
  // twice. The conversion must leave the {1} marks intact, since they are looked for after it.
  // With no conversion set, converted() returns a plain copy of the UTF-8 text.
  return check::fillIn(converted(japanese_ ? row.ja : row.en), args);
}

}  // namespace oblimaru::edit
