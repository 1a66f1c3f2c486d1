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

std::string_view restOf(std::string_view bytes, const ReadingRecord& record) {
  return bytes.substr(std::min<std::uint64_t>(record.restOffset, bytes.size()));
}

Bytes rewritten(std::string_view bytes, const RunReading& r) {
  return formatEnvironmentFile(kDate, r.record, r.hourText.value_or(Bytes()), r.entries,
                               restOf(bytes, r.record));
}

void checkRoundTrip(std::string_view data) {
  gData = data;
  const RunReading first = readRun(data);
  const Bytes file = rewritten(data, first);
  auto shown = [&] { return in() + "\n  rewritten \"" + escaped(file) + "\""; };
  FUZZ_CHECK(file.starts_with(std::string(kDate) + "\r\n"), "no date line" + shown());
  const std::string_view firstRest = keptRest(restOf(data, first.record));

  const bool field1OverLimit =
      first.record.stage == ReadingStage::LastRun && first.record.end == ReadingEnd::ValueError;
  FUZZ_CHECK(
      needsBackup(first.record) == (field1OverLimit || first.lastRunText.value_or("").size() > 10),
      "backup decision for field 1 " + describe(first.lastRunText) + shown());
  if (field1OverLimit && !firstRest.empty()) {
    // The date replaces field 1; what followed it is field 2 again.
    FUZZ_CHECK(std::string_view(file).substr(kDate.size() + 2) == firstRest,
               "after a field 1 over the limit the rest is not kept whole" + shown());
    return;
  }

  const RunReading second = readRun(file);
  FUZZ_CHECK(second.lastRunText == Bytes(kDate),
             "field 1 reads back as " + describe(second.lastRunText) + shown());
  FUZZ_CHECK(second.hourText.value_or("") == first.hourText.value_or(""),
             "hour text " + describe(first.hourText) + " reads back as " +
                 describe(second.hourText) + shown());
  FUZZ_CHECK(second.record.groups == first.record.groups,
             "groups " + describe(first.record.groups) + "\n  read back as " +
                 describe(second.record.groups) + shown());
  FUZZ_CHECK(second.entries == first.entries, "entries differ after the rewrite" + shown());
  const std::string_view secondRest = keptRest(restOf(file, second.record));
  FUZZ_CHECK(secondRest == firstRest, "rest \"" + escaped(firstRest) + "\" reads back as \"" +
                                          escaped(secondRest) + "\"" + shown());
  if (first.record.stage == ReadingStage::Entries) {
    FUZZ_CHECK(second.record.end == first.record.end && second.error == first.error,
               "the reading of the rewritten file ends differently: error " +
                   std::to_string(first.error) + " then " + std::to_string(second.error) + shown());
  }

  const Bytes again = rewritten(file, second);
  FUZZ_CHECK(again == file,
             "a second rewrite changed the file to \"" + escaped(again) + "\"" + shown());
}

}  // namespace
}  // namespace oblimaru::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  oblimaru::fuzz::checkRoundTrip(input);
  if (auto big = oblimaru::fuzz::inflated(input)) oblimaru::fuzz::checkRoundTrip(*big);
  return 0;
}
