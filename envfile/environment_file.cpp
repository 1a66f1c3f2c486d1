#include "envfile/environment_file.h"

#include "calendar/calendar.h"

namespace oblimaru {

void rewriteEnvironmentFile(EnvironmentFile& file, const Bytes& hourText,
                            const EntryList& entries) {
  file.rewrite(readDateText(), hourText, entries);
}

}  // namespace oblimaru
