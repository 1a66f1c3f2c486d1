// oblimaru-check on any file bytes: the analysis, the preview at a few
// moments and both reports. Checked:
// - the reading with the observer is the run's reading without one (the same
//   record, entries and earliest hour);
// - every finding points inside the file, and has its row in the table;
// - each entry has the place of each of its fields and its command, in file order;
// - a preview's launches are the first of its announcements, in order, and
//   each is an entry that dueCount gives for that day;
// - the JSON report has balanced brackets outside its strings.
// Inputs beginning with FE FE are also inflated (env_reading.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "check/analysis.h"
#include "check/preview.h"
#include "check/report.h"
#include "fuzz/env_reading.h"
#include "fuzz/fuzz_check.h"
#include "launch/due.h"

namespace oblimaru::fuzz {
namespace {

void checkJson(const std::string& json) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20, "a control byte in a JSON string");
      continue;
    }
    if (c == '"') inString = true;
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    FUZZ_CHECK(depth >= 0, "JSON closes more than it opened");
  }
  FUZZ_CHECK(depth == 0 && !inString, "JSON left open");
}

void checkFile(const std::string& bytes) {
  const check::Analysis a = check::analyze(bytes, {});
  MemorySource source(bytes);
  FieldReader plain(source);
  const WholeReading run = readWhole(plain);
  FUZZ_CHECK(plain.record() == a.reading.record() && run.entries == a.reading.entries() &&
                 run.earliestHour == a.reading.run.earliestHour,
             "the observed reading differs from the run's");
  for (const check::Finding& f : a.findings) {
    FUZZ_CHECK(f.offset <= bytes.size(), "a finding past the end");
    (void)check::ruleOf(f.kind);
  }
  FUZZ_CHECK(a.entryPlaces.size() == run.entries.size(), "an entry without its place");
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < a.entryPlaces.size(); ++i) {
    const auto& fields = a.entryPlaces[i].fields;
    FUZZ_CHECK(fields.size() == run.entries[i].fields.size() + 1, "an entry's field places");
    for (const FieldSpan& f : fields) {
      FUZZ_CHECK(f.start >= last && f.end >= f.start && f.end <= bytes.size(),
                 "places out of order");
      last = f.end;
    }
  }
  const ClockReading moments[] = {
      {1995, 3, 5, 8, 0, 0, 0}, {1995, 3, 6, 23, 59, 59, 50}, {2026, 12, 20, 0, 0, 0, 0}};
  std::vector<check::DayPreview> days;
  for (const ClockReading& m : moments) {
    for (const char* mode : {"LJ", "LS"}) {
      const check::DayPreview d = check::previewDay(a.reading, "f", m, mode);
      FUZZ_CHECK(d.launched.size() <= d.announced.size() &&
                     std::equal(d.launched.begin(), d.launched.end(), d.announced.begin()),
                 "a launch that was not announced first");
      std::size_t k = 0;
      for (std::size_t e = 0; e < run.entries.size() && d.end == check::DayEnd::Phases; ++e) {
        const int due = dueCount(run.entries[e], d.today.todayDayText, d.today.todayWeekdayName);
        for (int n = 0; n < due && k < d.announced.size(); ++n, ++k) {
          FUZZ_CHECK(d.entryOf[k] == e && d.announced[k] == run.entries[e].command,
                     "announcements out of the due order");
        }
      }
      FUZZ_CHECK(k == d.announced.size(), "an announcement the due test does not give");
      days.push_back(d);
    }
  }
  checkJson(check::jsonReport("f", a, days, false));
  (void)check::textReport("f", a, days, false, {true, true});
}

}  // namespace
}  // namespace oblimaru::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  oblimaru::fuzz::checkFile(bytes);
  if (auto big = oblimaru::fuzz::inflated(bytes)) oblimaru::fuzz::checkFile(*big);
  return 0;
}
