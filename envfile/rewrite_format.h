// The bytes of the rewritten environment file: today's date, the hour text as
// read, every group in file order (the entries and the groups that gave no
// entry) and the part of the file the reading did not reach, copied unchanged.
#pragma once

#include <optional>
#include <string_view>

#include "envfile/field_reader.h"
#include "text/bytes.h"

namespace oblimaru {

// The unread rest of the file as the rewrite keeps it: a Ctrl-Z that ends the
// file is dropped; one with bytes after it is kept with them, so the next
// reading still stops there.
std::string_view keptRest(std::string_view rest);

// The new file. Line 1 is the date, line 2 the hour text (when the reading
// stopped in field 2 because it was over the limit, or in field 1 with more
// after it, the rest begins with that field instead), then each group of the
// reading on a line of its own: an Entry takes the next of `entries`, a group
// without an entry is written with its fields joined by commas, a cut-off one
// without a comma after its last field. Entries beyond the reading's groups
// follow. Last comes keptRest(rest), where rest is the old file from the
// reading's restOffset on. Values are written in the form that reads back
// unchanged (bare, quoted, or after a TAB). With no reading and no entries
// this is the date, CR LF and CR LF.
Bytes formatEnvironmentFile(std::string_view dateText, const ReadingRecord& reading,
                            std::string_view hourText, const EntryList& entries,
                            std::string_view rest);

// The new file up to its rest: formatEnvironmentFile without keptRest(rest)
// at its end. `restIsEmpty` says whether that kept rest is empty (it decides
// where field 2 goes after a field over the limit); `room` is reserved for
// a rest the caller appends.
Bytes formatHead(std::string_view dateText, const ReadingRecord& reading, std::string_view hourText,
                 const EntryList& entries, bool restIsEmpty, std::size_t room = 0);

// Field 1 longer than ten bytes (a date text has ten) has swallowed what was
// meant as more fields: the old file is kept as NAME.bak before the rewrite.
bool needsBackup(const ReadingRecord& reading);

// Whether the old file is kept as NAME.bak before the rewrite: when the new
// file would differ from `old` (the whole old file) in anything but field 1:
// a field 1 past ten bytes (needsBackup), and any byte the rewrite would not
// write back as it was (line ends, trimmed blanks, a dropped byte, the
// placeholder of an empty line...). So the first rewrite of a file written
// by hand keeps the original once, and a file the program wrote itself is
// rewritten with no backup.
bool keepsBackup(const ReadingRecord& reading, std::string_view hourText, const EntryList& entries,
                 std::string_view old);

// The unread rest of the old file, as far as the backup decision goes.
enum class RestKind {
  Empty,      // nothing after the reading
  LoneCtrlZ,  // exactly one Ctrl-Z, which the rewrite drops
  Other,      // anything else, copied unchanged
};

// keepsBackup, told only what the rest is: the head the old file has when
// the rewrite would write it again as it is, with its own field 1 (the
// rewrite copies any other rest unchanged, so the whole files are the same
// exactly when the old file's bytes [0, restOffset) are these), or nullopt
// when the old file is kept whatever its head holds. The old head itself is
// never needed: of another length it differs, and only one of this length
// is read, so a large file is never held whole.
std::optional<Bytes> headKeptAsIs(const ReadingRecord& reading, std::string_view hourText,
                                  const EntryList& entries, RestKind rest);

}  // namespace oblimaru
