// Every message and question of oblimaru-edit, in English and in Japanese:
// one table, chosen once by the locale's language as oblimaru-check chooses
// its own. Texts are UTF-8; {1}, {2}... stand for the arguments.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace oblimaru::edit {

enum class EditText {
  Help,
  Usage,
  UnknownOption,
  CannotConvertCharset,
  // The file as opened.
  BadName,
  CannotBeRead,
  CannotEditAsText,
  SeeCheck,
  MistakenForm,
  FormUtf8,
  FormShiftJis,
  FormLfOnly,
  FormCrCrLf,
  FormByteOrderMark,
  RepairOpensIt,
  AskOpenConverted,
  CannotBeConverted,
  // A save.
  FindingLine,
  FixLine,
  MoreRefusedLines,
  AskEditOrDiscard,
  AskAfterErrors,
  AskAfterWarnings,
  NoChanges,
  EmptySaved,
  AskWriteEmpty,
  EmptyNotWritten,
  Written,
  WrittenWithBackup,
  NotChanged,
  ChangedSinceOpened,
  FileGone,
  AskAfterChange,
  LineOneCarried,
  // The lock and the write.
  LockHeldWaiting,
  GaveUpWaiting,
  NotWritten,
  // The editor and its temporary file.
  CannotMakeTemporary,
  CannotStart,
  CannotWriteTemporary,
  CannotStartShell,
  EditorSignalled,
  EditorFailed,
  EditorLeftNothing,
  EditorLeftLink,
  EditorLeftNotAFile,
  KindFifo,
  KindDirectory,
  KindDevice,
  KindSocket,
  KindOther,
  EditorLeftTooMuch,
  CannotReadSaved,
  // The system's error numbers in words.
  ErrorFileNotFound,
  ErrorPathNotFound,
  ErrorPathAccess,
  ErrorWriteProtected,
  ErrorDiskFull,
  ErrorTooManyFiles,
  ErrorIo,
  ErrorDiskNotReady,
  ErrorBadFileName,
  ErrorDevice,
  ErrorOther,
  ErrorNumber,
  // Today again.
  AgainDone,
  AgainMissing,
  AgainHeld,
  AgainNotToday,
  AgainFieldTooLong,
  AgainFailed,
  AgainKeptChanging,
  // Root and a file others may change.
  RootRefused,
  RootFix,
  WriterOwner,
  WriterOthers,
  WriterGroup,
  WriterAclUser,
  WriterAclGroup,
};

// UTF-8 text in the character set the messages are written in.
using TextConversion = std::function<std::string(std::string_view utf8)>;

class EditMessages {
 public:
  // `toTerminal` converts the table's words to the terminal's character set
  // (nothing: they stay UTF-8); the arguments are put in as they are.
  explicit EditMessages(bool japanese = false, TextConversion toTerminal = {})
      : japanese_(japanese), toTerminal_(std::move(toTerminal)) {}
  bool japanese() const { return japanese_; }
  // The text in the chosen language with the arguments put in.
  std::string operator()(EditText id, const std::vector<std::string>& args = {}) const;
  // UTF-8 text of another table (the checker's) in the messages' set.
  std::string converted(std::string_view utf8) const {
    return toTerminal_ ? toTerminal_(utf8) : std::string(utf8);
  }

 private:
  bool japanese_;
  TextConversion toTerminal_;
};

}  // namespace oblimaru::edit
