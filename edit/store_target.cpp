#include "edit/store_target.h"

#include "envfile/rewrite_policy.h"
#include "errortrap/error_number.h"
#include "errortrap/run_error.h"
#include "text/file_name.h"

namespace oblimaru::edit {

std::string errorInWords(int number, const EditMessages& say) {
  EditText words = EditText::ErrorOther;
  switch (number) {
    case kErrFileNotFound:
      words = EditText::ErrorFileNotFound;
      break;
    case kErrPathNotFound:
      words = EditText::ErrorPathNotFound;
      break;
    case kErrPathAccess:
      words = EditText::ErrorPathAccess;
      break;
    case kErrWriteProtected:
      words = EditText::ErrorWriteProtected;
      break;
    case kErrDiskFull:
      words = EditText::ErrorDiskFull;
      break;
    case kErrTooManyFiles:
      words = EditText::ErrorTooManyFiles;
      break;
    case kErrDeviceFault:
    case kErrIoDevice:
      words = EditText::ErrorIo;
      break;
    case kErrDiskNotReady:
      words = EditText::ErrorDiskNotReady;
      break;
    case kErrBadFileName:
      words = EditText::ErrorBadFileName;
      break;
    case kErrDeviceUnavailable:
      words = EditText::ErrorDevice;
      break;
    default:
      break;
  }
  return say(EditText::ErrorNumber, {say(words), std::to_string(number)});
}

StoreTarget::StoreTarget(FileStore& store, Bytes name, StoreTargetPlatform platform,
                         const std::string& shownName, const EditMessages& messages)
    : store_(store),
      name_(std::move(name)),
      platform_(std::move(platform)),
      shown_(shownFileName(shownName.empty() ? name_ : shownName)),
      say_(messages) {}

std::optional<EditTarget::Content> StoreTarget::read(EditUser& user) {
  if (const auto bad = checkFileName(name_)) {
    user.say(say_(EditText::BadName, {shown_, errorInWords(readerErrorNumber(*bad), say_)}));
    return std::nullopt;
  }
  UnlockedRead read = platform_.readUnlocked(name_);
  if (read.bytes) return Content{true, std::move(*read.bytes)};
  if (read.absent) return Content{};
  user.say(say_(EditText::CannotBeRead, {shown_, read.failure}));
  return std::nullopt;
}

EditTarget::Result StoreTarget::write(const Content& expected, const Bytes& content, bool backup,
                                      EditUser& user) {
  try {
    for (int round = 0;; ++round) {
      OpenAttempt opened = openLocked(store_, name_);
      if (opened.status == OpenStatus::Held) {
        // A run's commands may run for a long time; the edit waits its turn
        // rather than make a login's run end quietly.
        user.say(say_(EditText::LockHeldWaiting, {shown_}));
        const auto pause = platform_.makePause();
        do {
          if (!pause->pause()) {
            user.say(say_(EditText::GaveUpWaiting));
            return {Outcome::GaveUp, {}};
          }
          opened = openLocked(store_, name_);
        } while (opened.status == OpenStatus::Held);
      }
      if (opened.status == OpenStatus::Opened) {
        StoreFile& file = *opened.file;
        const Bytes now = file.readRange(0, file.identity().size);
        if (!expected.exists || now != expected.bytes) return {Outcome::Changed, {true, now}};
        // A file changed while it was being written (the name swapped for
        // another file, bytes added) is compared again on the next round;
        // after the run's rounds it is taken as changed.
        const bool written = storeContent(store_, file, name_, {content, 0, 0}, backup);
        if (written) return {Outcome::Written, {true, content}};
        if (round >= kReopenAttempts) return {Outcome::Changed, {true, now}};
        continue;
      }
      if (opened.fault != FileFault::Absent) {
        const int number =
            opened.fileExists ? readerErrorNumber(opened.fault) : rewriteErrorNumber(opened.fault);
        user.say(say_(EditText::NotWritten, {shown_, errorInWords(number, say_)}));
        return {Outcome::Failed, {}};
      }
      if (expected.exists) return {Outcome::Changed, {}};
      // A file that appears meanwhile is never replaced: it is opened and
      // compared on the next round, as many rounds as the run allows a file
      // that keeps changing; after them it is taken as changed.
      if (platform_.createPrivate(store_, name_, content)) {
        return {Outcome::Written, {true, content}};
      }
      if (round == kReopenAttempts) return {Outcome::Changed, {}};
    }
  } catch (const RunError& error) {
    user.say(say_(EditText::NotWritten, {shown_, errorInWords(error.number(), say_)}));
    return {Outcome::Failed, {}};
  }
}

}  // namespace oblimaru::edit
