// oblimaru-edit --again FILE: today's run undone in the file, so that the next
// run does the day once more. Only field 1 changes, and only when it holds
// today's date text: it gets the day before's, through the run's own store,
// under the run's lock, which it never waits for.
#pragma once

#include <string>

#include "calendar/calendar.h"
#include "edit/edit_session.h"
#include "edit/messages.h"
#include "envfile/store/file_store.h"

namespace oblimaru::edit {

// The date text of the day before the reading's date, by the Gregorian rules.
Bytes dateTextOfDayBefore(const ClockReading& clock);

// Replaces field 1 of `name` (from its first byte to its last, quotes
// included) by the day before's date text when it holds today's, every other
// byte copied unchanged, with no backup. Says what it did or why it wrote
// nothing, with the file named as `shownName`; returns the exit status.
int runAgain(FileStore& store, const Bytes& name, const std::string& shownName, Clock& clock,
             EditUser& user, const EditMessages& say);

}  // namespace oblimaru::edit
