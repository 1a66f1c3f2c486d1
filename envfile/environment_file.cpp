/*
 * Carries one run's environment file from the locked open to the rewrite, leaving file access to
 * the store and the replacement to rewriteLocked. The attempt that open() stores feeds both the
 * reader and rewrite(), which moves it out, so a second rewrite() would need a new open().
 */
#include "envfile/environment_file.h"

#include "envfile/rewrite_policy.h"
#include "errortrap/run_error.h"

namespace oblimaru {

struct EnvironmentFile::Impl {
  explicit Impl(FileStore& s) : store(s) {}
  FileStore& store;
  Bytes name;
  OpenAttempt file;
  FieldReader reader;
  bool absent = false;
  bool opened = false;
};

EnvironmentFile::EnvironmentFile(Bytes name, FileStore& store)
    : impl_(std::make_unique<Impl>(store)) {
  impl_->name = std::move(name);
}

EnvironmentFile::~EnvironmentFile() = default;

const Bytes& EnvironmentFile::name() const { return impl_->name; }

bool EnvironmentFile::foundAbsent() const { return impl_->absent; }

bool EnvironmentFile::wasOpened() const { return impl_->opened; }

bool EnvironmentFile::open() {
  Impl& impl = *impl_;
  impl.file = openLocked(impl.store, impl.name);
  // Both flags are set before the exits below, so they can be asked after an error was raised; a
  // held lock leaves both false.
  impl.absent = impl.file.status == OpenStatus::Failed && impl.file.fault == FileFault::Absent;
  impl.opened = impl.file.status == OpenStatus::Opened;
  if (impl.file.status == OpenStatus::Held) return false;
  if (impl.file.status != OpenStatus::Opened) raiseError(readerErrorNumber(impl.file.fault));
  impl.reader = FieldReader(impl.file.file->source());
  return true;
}

FieldReader& EnvironmentFile::reader() { return impl_->reader; }

void EnvironmentFile::closeAll() { impl_->reader.close(); }

void EnvironmentFile::rewrite(std::string_view dateText, const Bytes& hourText,
                              const EntryList& entries,
                              const std::function<bool(const Bytes&)>& refusesReopened) {
  Impl& impl = *impl_;
  impl.reader.close();
  // The run's own reading; the policy reads again when the file has changed.
  OpenAttempt file = std::move(impl.file);
  // A moved-from attempt has no dependable state, so a fresh one takes its place.
  impl.file = OpenAttempt{};
  rewriteLocked(impl.store, impl.name, std::move(file), {impl.reader.record(), hourText, entries},
                dateText, refusesReopened);
}

}  // namespace oblimaru
