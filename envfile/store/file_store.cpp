/*
 * Default route for a store that does not stream: the whole content is formed in memory first, so
 * a shrunken file is noticed before anything is written.
 */
#include "envfile/store/file_store.h"

namespace oblimaru {

std::optional<Bytes> wholeContent(StoreFile& file, const NewContent& content) {
  Bytes whole(content.head);
  if (content.restSize() == 0) return whole;
  const Bytes rest = file.readRange(content.restFrom, content.restTo);
  // With a rest of [10, 50) and a file now 40 bytes long, 30 bytes come back instead of 40.
  if (rest.size() != content.restSize()) return std::nullopt;
  whole += rest;
  return whole;
}

Replaced FileStore::replaceFrom(StoreFile& file, const Bytes& name, ReplaceTarget target,
                                const NewContent& content) {
  const std::optional<Bytes> whole = wholeContent(file, content);
  if (!whole) return Replaced::Changed;
  return replace(file, name, target, *whole);
}

bool FileStore::writeInPlaceFrom(StoreFile& file, const NewContent& content) {
  const std::optional<Bytes> whole = wholeContent(file, content);
  if (!whole) return false;
  writeInPlace(file, *whole);
  return true;
}

}  // namespace oblimaru
