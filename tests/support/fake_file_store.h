// An in-memory file store for tests of the rewrite policy: names that map to
// files (shared by hard links), directories and other nodes, locks another
// run holds, a hook at every look at a name, and a failure at any call.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "envfile/store/file_store.h"

namespace oblimaru::test {

class FakeFileStore : public FileStore {
 public:
  enum class Kind { File, Directory, Fifo, Device };
  struct Node {
    Kind kind = Kind::File;
    Bytes bytes;
    std::uint64_t index = 0;
    std::int64_t modified = 0;
    bool heldByOther = false;  // another run holds its lock
  };

  // The calls a failure can be aimed at.
  enum class Call { Open, Read, ReadRange, Rewind, Create, BeginWrite, Replace, Backup, InPlace };

  // Names and what they name; a name not here is absent in an existing
  // directory.
  void putFile(const Bytes& name, const Bytes& bytes);
  // New content through the same node (an edit in place).
  void edit(const Bytes& name, const Bytes& bytes);
  void putNode(const Bytes& name, Kind kind);
  void link(const Bytes& from, const Bytes& to);
  void remove(const Bytes& name);
  std::shared_ptr<Node> node(const Bytes& name) const;
  bool exists(const Bytes& name) const { return names_.count(name) != 0; }
  Bytes bytesOf(const Bytes& name) const;

  // The nth call (from 1) of `call` raises `number` (an Open fails with
  // `fault` instead). Replace may instead answer NotKept (refuseRenames).
  void failAt(Call call, int nth, int number, FileFault fault = FileFault::Io);
  bool refuseRenames = false;
  // Called at the start of every identityOf, with its count from 1.
  std::function<void(int look)> onLook;
  // Every call made, in order: "open NAME", "replace NAME", ...
  std::vector<std::string> log;

  OpenAttempt open(const Bytes& name) override;
  std::optional<FileIdentity> identityOf(const Bytes& name) override;
  bool createAbsent(const Bytes& name, std::string_view content) override;
  std::uint64_t beginWrite(StoreFile& file) override;
  Replaced replace(StoreFile& file, const Bytes& name, ReplaceTarget target,
                   std::string_view content) override;
  void writeInPlace(StoreFile& file, std::string_view content) override;
  // As the real stores: a file whose node changed since it was read, or has
  // no name left, answers Changed (false) and nothing is written; otherwise
  // the whole content goes to replace or writeInPlace.
  Replaced replaceFrom(StoreFile& file, const Bytes& name, ReplaceTarget target,
                       const NewContent& content) override;
  bool writeInPlaceFrom(StoreFile& file, const NewContent& content) override;

  // Counts the call and raises when a failure is aimed at it.
  void count(Call call, const std::string& what);

 private:
  FileIdentity identityOfNode(const Node& node) const;
  bool changedSinceRead(StoreFile& file) const;
  std::uint64_t linksOf(const Node& node) const;
  std::shared_ptr<Node> fresh(Kind kind);

  std::map<Bytes, std::shared_ptr<Node>> names_;
  std::uint64_t nextIndex_ = 1;
  std::int64_t clock_ = 1;
  struct Failure {
    Call call;
    int nth;
    int number;
    FileFault fault;
  };
  std::vector<Failure> failures_;
  std::map<Call, int> counts_;
  int looks_ = 0;
};

// A store that passes every call to another and calls `onLook` before each
// identityOf: the moments at which a test changes a real file under the
// policy's feet.
class HookedStore : public FileStore {
 public:
  explicit HookedStore(FileStore& inner) : inner_(inner) {}
  std::function<void(int look)> onLook;

  OpenAttempt open(const Bytes& name) override { return inner_.open(name); }
  std::optional<FileIdentity> identityOf(const Bytes& name) override {
    if (onLook) onLook(++looks_);
    return inner_.identityOf(name);
  }
  bool createAbsent(const Bytes& name, std::string_view content) override {
    return inner_.createAbsent(name, content);
  }
  std::uint64_t beginWrite(StoreFile& file) override { return inner_.beginWrite(file); }
  Replaced replace(StoreFile& file, const Bytes& name, ReplaceTarget target,
                   std::string_view content) override {
    return inner_.replace(file, name, target, content);
  }
  void writeInPlace(StoreFile& file, std::string_view content) override {
    inner_.writeInPlace(file, content);
  }
  Replaced replaceFrom(StoreFile& file, const Bytes& name, ReplaceTarget target,
                       const NewContent& content) override {
    return inner_.replaceFrom(file, name, target, content);
  }
  bool writeInPlaceFrom(StoreFile& file, const NewContent& content) override {
    return inner_.writeInPlaceFrom(file, content);
  }

 private:
  FileStore& inner_;
  int looks_ = 0;
};

}  // namespace oblimaru::test
