// One environment file examined: what the run reads from it, and the findings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "check/file_reading.h"
#include "check/findings.h"

namespace oblimaru::check {

// Who besides the user may change a file or a directory on its path.
struct WritableBy {
  std::string path;  // as shown (UTF-8)
  std::string who;   // "others", "the group staff", "the user bob (ACL)"...
  std::string whoJa;
  std::string fix;  // the command that takes the permission away
};

// What the platform says of the file, beside its bytes.
struct FileFacts {
  std::vector<WritableBy> writable;
  std::optional<std::string> readableBy, readableByJa;
  std::optional<long> lockHolder;  // a process that holds the file's lock now
  // Where the command line splits a file name (Windows): the name as the run
  // would take it; unset where arguments come already split.
  std::optional<std::string> nameAsRead;
};

// One entry of the file, with where it stands.
struct EntryPlace {
  std::size_t entry = 0;          // index in the reading's entries
  std::vector<FieldSpan> fields;  // its fields, then its command
};

struct Analysis {
  FileReading reading;
  std::vector<EntryPlace> entryPlaces;
  std::vector<Finding> findings;  // in file order; file-wide ones first
};

Analysis analyze(Bytes bytes, const FileFacts& facts);

// A file text shown in a message: quoted, converted from code page 932 to
// UTF-8, control bytes and bytes without a mapping as \xNN.
std::string shown(std::string_view bytes);

// The selector as words ("the 5th", "Mondays"), or nullopt when it never matches.
std::optional<std::string> selectorWords(std::string_view selector, bool japanese);

}  // namespace oblimaru::check
