/*
 * Keeps files in memory as nodes that names point to, so tests can play out links, renames, edits
 * by others and failures without a disk. An open file shares the node, not the name: a new node
 * put at the name leaves it on the old one, which changedSinceRead detects. Operations that can be
 * made to fail are logged and numbered by kind, in count or in open itself, and compared with the
 * failures planned through failAt. One counter stamps new nodes and edits, so a later change has a
 * larger time.
 */
#include "tests/support/fake_file_store.h"

#include <algorithm>
#include <cstring>

#include "errortrap/memory_size.h"
#include "errortrap/run_error.h"

namespace oblimaru::test {

namespace {

// An open file of the fake: the node it was opened on, read from a position.
class FakeFile : public StoreFile, public ByteSource {
 public:
  // Shares ownership of the node, so its bytes outlive the name, but holds the store by reference:
  // the store must outlive its open files.
  FakeFile(FakeFileStore& store, std::shared_ptr<FakeFileStore::Node> node, FileIdentity identity)
      : node_(std::move(node)), store_(store), identity_(identity) {}

  ByteSource& source() override { return *this; }
  const FileIdentity& identity() const override { return identity_; }
  // Takes size and times afresh, so changes made before the rewind count as read. A planned
  // failure is raised first and leaves position and identity as they were.
  void rewind() override {
    store_.count(FakeFileStore::Call::Rewind, "rewind");
    position_ = 0;
    identity_.size = node_->bytes.size();
    identity_.modified = node_->modified;
    identity_.changed = node_->modified;
  }
  // Reads from `from` up to but not including `to`, cut at the end, without moving the position:
  // of 10 bytes, 8 to 20 gives the last 2 and 10 to 20 none. `to` must not be below `from`.
  Bytes readRange(std::uint64_t from, std::uint64_t to) override {
    store_.count(FakeFileStore::Call::ReadRange, "readRange");
    const Bytes& bytes = node_->bytes;
    if (from >= bytes.size()) return {};
    return bytes.substr(memorySize(from),
                        memorySize(std::min<std::uint64_t>(to, bytes.size()) - from));
  }
  std::size_t read(std::span<char> buffer) override {
    store_.count(FakeFileStore::Call::Read, "read");
    const Bytes& bytes = node_->bytes;
    // An edit can shorten the bytes under an open file; a position past the end then reads as end
    // of file instead of making the subtraction wrap.
    const std::size_t count =
        position_ >= bytes.size() ? 0 : std::min(buffer.size(), bytes.size() - position_);
    std::memcpy(buffer.data(), bytes.data() + position_, count);
    position_ += count;
    return count;
  }

  // Public because the store casts a StoreFile back to FakeFile to reach its node.
  std::shared_ptr<FakeFileStore::Node> node_;

 private:
  FakeFileStore& store_;
  FileIdentity identity_;
  std::size_t position_ = 0;
};

}  // namespace

// Indexes are not reused, so a file replaced by one with the same bytes still has another
// identity.
std::shared_ptr<FakeFileStore::Node> FakeFileStore::fresh(Kind kind) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  node->index = nextIndex_++;
  node->modified = clock_++;
  return node;
}

// Puts a new node at the name even if it exists; open files and other links keep the old one. edit
// instead changes the shared node, so they see the new bytes.
void FakeFileStore::putFile(const Bytes& name, const Bytes& bytes) {
  auto node = fresh(Kind::File);
  node->bytes = bytes;
  names_[name] = node;
}

void FakeFileStore::edit(const Bytes& name, const Bytes& bytes) {
  Node& n = *names_.at(name);
  n.bytes = bytes;
  n.modified = clock_++;
}

void FakeFileStore::putNode(const Bytes& name, Kind kind) { names_[name] = fresh(kind); }

void FakeFileStore::link(const Bytes& from, const Bytes& to) { names_[to] = names_.at(from); }

void FakeFileStore::remove(const Bytes& name) { names_.erase(name); }

std::shared_ptr<FakeFileStore::Node> FakeFileStore::node(const Bytes& name) const {
  auto it = names_.find(name);
  return it == names_.end() ? nullptr : it->second;
}

Bytes FakeFileStore::bytesOf(const Bytes& name) const { return names_.at(name)->bytes; }

// nth counts from the store's creation, not from this call: after two reads, the next one is the
// 3rd.
void FakeFileStore::failAt(Call call, int nth, int number, FileFault fault) {
  failures_.push_back({call, nth, number, fault});
}

// Logs and counts before raising, so a failed call uses up its number. Callers run this before
// changing anything. Open is left out because it answers with a status instead.
void FakeFileStore::count(Call call, const std::string& what) {
  log.push_back(what);
  const int n = ++counts_[call];
  for (const Failure& f : failures_) {
    if (f.call == call && f.nth == n && call != Call::Open) raiseError(f.number);
  }
}

FileIdentity FakeFileStore::identityOfNode(const Node& node) const {
  return {1, node.index, node.bytes.size(), node.modified, node.modified};
}

// Counts the names sharing this very node: 2 after one link, 0 once all are removed or replaced.
std::uint64_t FakeFileStore::linksOf(const Node& node) const {
  return static_cast<std::uint64_t>(
      std::count_if(names_.begin(), names_.end(),
                    [&](const auto& entry) { return entry.second.get() == &node; }));
}

OpenAttempt FakeFileStore::open(const Bytes& name) {
  log.push_back("open " + name);
  const int n = ++counts_[Call::Open];
  // Planned failures come before the lookup, so they strike whatever the name holds.
  for (const Failure& f : failures_) {
    if (f.call == Call::Open && f.nth == n) return {OpenStatus::Failed, f.fault, true, nullptr};
  }
  auto it = names_.find(name);
  if (it == names_.end()) return {OpenStatus::Failed, FileFault::Absent, false, nullptr};
  const std::shared_ptr<Node>& node = it->second;
  switch (node->kind) {
    case Kind::Directory:
      return {OpenStatus::Failed, FileFault::IsDirectory, true, nullptr};
    case Kind::Fifo:
      return {OpenStatus::Failed, FileFault::NotRegular, true, nullptr};
    case Kind::Device:
      return {OpenStatus::Failed, FileFault::DeviceNode, true, nullptr};
    case Kind::File:
      break;
  }
  if (node->heldByOther) return {OpenStatus::Held, {}, true, nullptr};
  return {
      OpenStatus::Opened, {}, true, std::make_unique<FakeFile>(*this, node, identityOfNode(*node))};
}

std::optional<FileIdentity> FakeFileStore::identityOf(const Bytes& name) {
  // The hook runs before the lookup, so this look already sees what the hook changed.
  if (onLook) onLook(++looks_);
  log.push_back("look " + name);
  auto it = names_.find(name);
  if (it == names_.end()) return std::nullopt;
  return identityOfNode(*it->second);
}

// A name of any kind, a directory too, counts as present and is left untouched.
bool FakeFileStore::createAbsent(const Bytes& name, std::string_view content) {
  count(Call::Create, "create " + name);
  if (exists(name)) return false;
  putFile(name, Bytes(content));
  return true;
}

std::uint64_t FakeFileStore::beginWrite(StoreFile& file) {
  count(Call::BeginWrite, "beginWrite");
  return linksOf(*static_cast<FakeFile&>(file).node_);
}

Replaced FakeFileStore::replace(StoreFile& file, const Bytes& name, ReplaceTarget target,
                                std::string_view content) {
  if (target == ReplaceTarget::Backup) {
    count(Call::Backup, "backup " + name + ".bak");
    putFile(name + ".bak", Bytes(content));
    return Replaced::Done;
  }
  count(Call::Replace, "replace " + name);
  // Refused only after counting, so the attempt is in the log. Backups are not affected.
  if (refuseRenames) return Replaced::NotKept;
  // The new node takes the old one's place at the name; the lock stays on
  // the old node, which the open file still holds.
  (void)file;
  putFile(name, Bytes(content));
  return Replaced::Done;
}

// An edit shows as a newer time. A replaced or removed name leaves the old node's identity as it
// was, so that shows only as a node without names.
bool FakeFileStore::changedSinceRead(StoreFile& file) const {
  const Node& node = *static_cast<FakeFile&>(file).node_;
  return linksOf(node) == 0 || identityOfNode(node) != file.identity();
}

Replaced FakeFileStore::replaceFrom(StoreFile& file, const Bytes& name, ReplaceTarget target,
                                    const NewContent& content) {
  // Checked before passing on, so a changed file causes no counted replace or backup.
  if (changedSinceRead(file)) return Replaced::Changed;
  return FileStore::replaceFrom(file, name, target, content);
}

bool FakeFileStore::writeInPlaceFrom(StoreFile& file, const NewContent& content) {
  if (changedSinceRead(file)) return false;
  return FileStore::writeInPlaceFrom(file, content);
}

// Every link sees the new bytes. The open file's identity is not refreshed, so until a rewind it
// counts as changed.
void FakeFileStore::writeInPlace(StoreFile& file, std::string_view content) {
  count(Call::InPlace, "inPlace");
  Node& node = *static_cast<FakeFile&>(file).node_;
  node.bytes = Bytes(content);
  node.modified = clock_++;
}

}  // namespace oblimaru::test
