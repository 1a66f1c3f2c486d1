// The environment file of an edit through the run's file store: read without
// the lock, written under it by the run's own replacement (mode, owner,
// group, access list and attributes kept; in place where a rename cannot
// keep them), and only while it is still what the edit began from.
#pragma once

#include <functional>
#include <memory>

#include "edit/edit_session.h"
#include "envfile/store/file_store.h"

namespace oblimaru::edit {

// The pause between two looks at a lock that a run holds, and the user's
// way out of the wait.
class LockPause {
 public:
  virtual ~LockPause() = default;
  // Waits a moment; false when the user gave up (Ctrl-C) meanwhile.
  virtual bool pause() = 0;
};

// A whole file read without its lock.
struct UnlockedRead {
  std::optional<Bytes> bytes;  // unset when absent or not read
  bool absent = false;         // no such file, in a directory that exists
  std::string failure;         // why it could not be read, in words
};

// What the platform gives the store target.
struct StoreTargetPlatform {
  std::function<UnlockedRead(const Bytes& name)> readUnlocked;
  // Creates the absent file readable and writable by its owner alone; false
  // when a file appeared at the name meanwhile.
  std::function<bool(FileStore& store, const Bytes& name, std::string_view content)> createPrivate;
  // A pause for as long as a wait lasts (Ctrl-C is taken while it lives).
  std::function<std::unique_ptr<LockPause>()> makePause;
};

class StoreTarget : public EditTarget {
 public:
  // `shownName` is the name as the messages show it.
  StoreTarget(FileStore& store, Bytes name, StoreTargetPlatform platform,
              const std::string& shownName = {}, const EditMessages& messages = EditMessages());
  std::optional<Content> read(EditUser& user) override;
  Result write(const Content& expected, const Bytes& content, bool backup, EditUser& user) override;

 private:
  FileStore& store_;
  Bytes name_;
  StoreTargetPlatform platform_;
  std::string shown_;
  EditMessages say_;
};

// "no space left on the disk (error 61)": the system's error number in words.
std::string errorInWords(int number, const EditMessages& messages = EditMessages());

}  // namespace oblimaru::edit
