// ScheduleEntry: one complete entry group of the environment file.
#pragma once

#include <vector>

#include "text/bytes.h"

namespace oblimaru {

struct ScheduleEntry {
  // The group's fields in file order: selectors at places 1 to markerIndex - 1,
  // the marker "*" at place markerIndex.
  std::vector<Bytes> fields;
  // Place of the marker, 1 to 30; 1 means no selectors (due every day).
  int markerIndex = 1;
  // The command line handed to the command interpreter.
  Bytes command;

  bool operator==(const ScheduleEntry&) const = default;
};

// The entry list of a run: at most 20 entries, in file order.
using EntryList = std::vector<ScheduleEntry>;

}  // namespace oblimaru
