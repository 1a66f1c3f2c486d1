// Every message and question of oblimaru-edit, in English and in Japanese:
// one table, chosen once by the locale's language as oblimaru-check chooses
// its own. Texts are UTF-8; {1}, {2}... stand for the arguments.
#pragma once

#include <string>
#include <vector>

namespace oblimaru {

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
  RepairOpensIt,
  AskOpenConverted,
  CannotBeConverted,
  // A save.
  FindingLine,
  FixLine,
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
};

class EditMessages {
 public:
  explicit EditMessages(bool japanese = false) : japanese_(japanese) {}
  bool japanese() const { return japanese_; }
  // The text in the chosen language with the arguments put in.
  std::string operator()(EditText id, const std::vector<std::string>& args = {}) const;

 private:
  bool japanese_;
};

}  // namespace oblimaru
