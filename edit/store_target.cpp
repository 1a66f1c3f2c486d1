#include "edit/store_target.h"

#include "envfile/rewrite_policy.h"
#include "errortrap/error_number.h"
#include "errortrap/run_error.h"
#include "text/file_name.h"

namespace oblimaru {

std::string errorInWords(int number) {
  const char* words = "the system refused it";
  switch (number) {
    case kErrFileNotFound:
      words = "the file is not there";
      break;
    case kErrPathNotFound:
      words = "a directory on the path is not there";
      break;
    case kErrPathAccess:
      words = "permission denied, or not a regular file";
      break;
    case kErrWriteProtected:
      words = "a read-only file system, or a sharing violation";
      break;
    case kErrDiskFull:
      words = "no space left on the disk";
      break;
    case kErrTooManyFiles:
      words = "too many open files";
      break;
    case kErrDeviceFault:
    case kErrIoDevice:
      words = "an input/output error";
      break;
    case kErrDiskNotReady:
      words = "the device is not there";
      break;
    case kErrBadFileName:
      words = "the name cannot be used";
      break;
    case kErrDeviceUnavailable:
      words = "the name is a device";
      break;
    default:
      break;
  }
  return std::string(words) + " (error " + std::to_string(number) + ")";
}

StoreTarget::StoreTarget(FileStore& store, Bytes name, StoreTargetPlatform platform)
    : store_(store), name_(std::move(name)), platform_(std::move(platform)) {}

std::optional<EditTarget::Content> StoreTarget::read(EditUser& user) {
  if (const auto bad = checkFileName(name_)) {
    user.say("oblimaru-edit: " + shownFileName(name_) + ": " +
             errorInWords(readerErrorNumber(*bad)));
    return std::nullopt;
  }
  UnlockedRead read = platform_.readUnlocked(name_);
  if (read.bytes) return Content{true, std::move(*read.bytes)};
  if (read.absent) return Content{};
  user.say("oblimaru-edit: " + shownFileName(name_) + ": cannot be read: " + read.failure);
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
        user.say("oblimaru-edit: a run of " + shownFileName(name_) +
                 " holds its lock; waiting for it to end (Ctrl-C gives up)...");
        const auto pause = platform_.makePause();
        do {
          if (!pause->pause()) {
            user.say("oblimaru-edit: gave up waiting");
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
        const bool written = (!backup || store_.replace(file, name_, ReplaceTarget::Backup, now) !=
                                             Replaced::Changed) &&
                             storeContent(store_, file, name_, {content, 0, 0});
        if (written) return {Outcome::Written, {true, content}};
        if (round >= kReopenAttempts) return {Outcome::Changed, {true, now}};
        continue;
      }
      if (opened.fault != FileFault::Absent) {
        const int number =
            opened.fileExists ? readerErrorNumber(opened.fault) : rewriteErrorNumber(opened.fault);
        user.say("oblimaru-edit: " + shownFileName(name_) +
                 " not written: " + errorInWords(number));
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
    user.say("oblimaru-edit: " + shownFileName(name_) +
             " not written: " + errorInWords(error.number()));
    return {Outcome::Failed, {}};
  }
}

}  // namespace oblimaru
