// Test helpers: read a whole environment file held in memory the way a run
// reads it, stopping at the first failure as the error trap does.
#pragma once

#include <string_view>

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

// readLastRunText, readEarliestHour, readEntries, as the run calls them.
inline Reading readAll(std::string_view bytes) {
  MemorySource source(bytes);
  FieldReader reader(source);
  Reading reading;
  try {
    readLastRunText(reader);
    reading.earliestHour = readEarliestHour(reader, reading.hourText);
    readEntries(reader, reading.entries);
  } catch (const RunError& error) {
    reading.error = error.number();
  }
  reading.record = reader.record();
  reading.consumed = source.consumed();
  return reading;
}

}  // namespace oblimaru::test
