// A file store that reads through another and never writes: what a rewrite
// would have written is kept here instead, for a preview of the day.
#pragma once

#include <vector>

#include "envfile/store/file_store.h"

namespace oblimaru {

class PreviewStore : public FileStore {
 public:
  // One write that was not made.
  struct Write {
    enum class Kind { Create, Replace, Backup, InPlace };
    Kind kind;
    Bytes name;  // the name the run was given; empty for InPlace
    Bytes content;
  };

  explicit PreviewStore(FileStore& reads) : reads_(reads) {}

  OpenAttempt open(const Bytes& name) override { return reads_.open(name); }
  std::optional<FileIdentity> identityOf(const Bytes& name) override {
    return reads_.identityOf(name);
  }
  bool createAbsent(const Bytes& name, std::string_view content) override;
  // Opens nothing for writing: the preview never holds a writable descriptor.
  std::uint64_t beginWrite(StoreFile& file) override;
  Replaced replace(StoreFile& file, const Bytes& name, ReplaceTarget target,
                   std::string_view content) override;
  void writeInPlace(StoreFile& file, std::string_view content) override;

  const std::vector<Write>& writes() const { return writes_; }

 private:
  FileStore& reads_;
  std::vector<Write> writes_;
};

}  // namespace oblimaru
