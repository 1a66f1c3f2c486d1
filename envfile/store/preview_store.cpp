/*
 * Appends each requested write to writes_ in the order of the calls and reports success, so a
 * rewrite runs through to its end with the disk unchanged.
 */
#include "envfile/store/preview_store.h"

namespace oblimaru {

// Answers true even if the name exists; nothing is looked up.
bool PreviewStore::createAbsent(const Bytes& name, std::string_view content) {
  writes_.push_back({Write::Kind::Create, name, Bytes(content)});
  return true;
}

std::uint64_t PreviewStore::beginWrite(StoreFile&) { return 1; }

Replaced PreviewStore::replace(StoreFile&, const Bytes& name, ReplaceTarget target,
                               std::string_view content) {
  const auto kind = target == ReplaceTarget::Backup ? Write::Kind::Backup : Write::Kind::Replace;
  writes_.push_back({kind, name, Bytes(content)});
  return Replaced::Done;
}

void PreviewStore::writeInPlace(StoreFile&, std::string_view content) {
  writes_.push_back({Write::Kind::InPlace, Bytes(), Bytes(content)});
}

}  // namespace oblimaru
