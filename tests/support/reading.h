// A whole environment file held in memory read the way a run reads it,
// stopping at the first failure as the error trap does; and what such a
// reading holds, in words for a failed check's message.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "envfile/field_reader.h"
#include "errortrap/run_error.h"

namespace oblimaru::test {

struct Reading {
  ReadingRecord record;
  Bytes hourText;
  int earliestHour = 0;
  EntryList entries;
  int error = 0;             // the number that ended the reading, 0 after twenty groups
  std::size_t consumed = 0;  // bytes taken from the source
};

// readWhole over the bytes, with how many of them the reader took.
inline Reading readAll(std::string_view bytes) {
  MemorySource source(bytes);
  FieldReader reader(source);
  WholeReading whole = readWhole(reader);
  Reading reading;
  reading.record = reader.record();
  reading.hourText = reading.record.hourText.value_or(Bytes());
  reading.earliestHour = whole.earliestHour.value_or(0);
  reading.entries = std::move(whole.entries);
  reading.error = whole.error;
  reading.consumed = source.consumed();
  return reading;
}

// A run's reading (readWhole), with field 1 and the hour text as the run
// holds them.
struct RunReading {
  ReadingRecord record;
  std::optional<Bytes> lastRunText;
  std::optional<Bytes> hourText;  // as the run holds it once readEarliestHour set it
  std::optional<int> earliestHour;
  EntryList entries;
  int error = 0;  // 0: readEntries returned after its twentieth group
};

inline RunReading readRun(FieldReader& reader) {
  WholeReading whole = readWhole(reader);
  RunReading r;
  r.record = reader.record();
  r.lastRunText = r.record.lastRunText;
  r.hourText = r.record.hourText;
  r.earliestHour = whole.earliestHour;
  r.entries = std::move(whole.entries);
  r.error = whole.error;
  return r;
}

inline RunReading readRun(ByteSource& source) {
  FieldReader reader(source);
  return readRun(reader);
}

inline RunReading readRun(std::string_view bytes) {
  MemorySource source(bytes);
  return readRun(source);
}

// The bytes as a C string literal body: printable ASCII as it is, the rest as \xHH.
inline std::string escaped(std::string_view bytes, std::size_t limit = 400) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x20 && b < 0x7F && b != '\\' && b != '"') {
      out += static_cast<char>(b);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

inline std::string describe(const std::optional<Bytes>& text) {
  return text ? "\"" + escaped(*text) + "\"" : std::string("(none)");
}

inline std::string describe(const std::vector<GroupRecord>& groups) {
  std::string out = std::to_string(groups.size()) + " groups:";
  for (const GroupRecord& g : groups) {
    out += g.kind == GroupRecord::Kind::Entry        ? " E("
           : g.kind == GroupRecord::Kind::Incomplete ? " I("
                                                     : " C(";
    for (const Bytes& f : g.fields) out += "\"" + escaped(f, 40) + "\",";
    out += " cmd \"" + escaped(g.command, 40) + "\")";
  }
  return out;
}

}  // namespace oblimaru::test
