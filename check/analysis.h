// One environment file examined: what the run reads from it, and the findings.
#pragma once

#include <map>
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
  std::string readableFix;         // the command that takes the read permission away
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
  // Of a kind with more than kKeptOfAKind findings: how many more there are.
  std::map<FindingKind, std::uint64_t> more;
};

Analysis analyze(Bytes bytes, const FileFacts& facts);

// A file text shown in a message: quoted, converted from code page 932 to
// UTF-8, control bytes and bytes without a mapping as \xNN.
std::string shown(std::string_view bytes);

// What a run's command line reads as word 1 (the file name) when `name`
// (code page 932) is typed there as users type a name: bare, or in double
// quotes when it holds a blank. nullopt when that is the name itself, the
// letters a to z upper-cased as the reader upper-cases them (Windows names
// ignore case); else the word the run would open instead: a - or / begins an
// option word, ' escapes the next character, a comma or ; separates words.
std::optional<Bytes> nameAsCommandLineReads(std::string_view name);

// The selector as words ("the 5th", "Mondays"), or nullopt when it never matches.
std::optional<std::string> selectorWords(std::string_view selector, bool japanese);

}  // namespace oblimaru::check
