// The read-rewrite-read round trip on any file bytes.
//
// The file is read as a run reads it, the rewritten file is formed from that
// reading with a fixed date (formatEnvironmentFile, as the rewrite forms it),
// and read again. Reading it back must give what the first reading gave: the
// hour text as the run holds it, the entries, the groups that gave no entry
// and the unread rest, with only field 1 changed to the date. Where field 1
// was over the limit, the new file is the date line and then everything after
// that field, unchanged. A second rewrite of the rewritten file changes
// nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "envfile/rewrite_format.h"
#include "fuzz/env_reading.h"
#include "fuzz/fuzz_check.h"

namespace oblimaru::fuzz {
namespace {

constexpr std::string_view kDate = "2026-12-21";

std::string_view gData;
std::string in() { return " in \"" + escaped(gData) + "\""; }

Bytes rewritten(std::string_view bytes, const RunReading& r) {
  return formatEnvironmentFile(kDate, r.record, r.hourText.value_or(Bytes()), r.entries,
                               restOf(bytes, r.record));
}

void checkRoundTrip(std::string_view data) {
  gData = data;
  const RunReading first = readRun(data);
  const Bytes file = rewritten(data, first);
  auto shown = [&] { return in() + "\n  rewritten \"" + escaped(file) + "\""; };
  const std::optional<RunReading> second = checkReadsAsBefore(data, first, kDate, file, shown);
  if (!second) return;
  const Bytes again = rewritten(file, *second);
  FUZZ_CHECK(again == file,
             "a second rewrite changed the file to \"" + escaped(again) + "\"" + shown());
  FUZZ_CHECK(
      !keepsBackup(second->record, second->hourText.value_or(Bytes()), second->entries, file),
      "a second rewrite would keep a backup of a file the program wrote" + shown());
}

}  // namespace
}  // namespace oblimaru::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  oblimaru::fuzz::checkRoundTrip(input);
  if (auto big = oblimaru::fuzz::inflated(input)) oblimaru::fuzz::checkRoundTrip(*big);
  return 0;
}
