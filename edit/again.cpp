#include "edit/again.h"

#include <chrono>

#include "edit/store_target.h"
#include "envfile/field_reader.h"
#include "envfile/reading_observer.h"
#include "envfile/rewrite_policy.h"
#include "errortrap/error_number.h"
#include "errortrap/memory_size.h"
#include "errortrap/run_error.h"

namespace oblimaru::edit {

namespace {

// The place of field 1 as the run's reader delivered it.
class FirstField : public ReadingObserver {
 public:
  void field(const FieldSpan& span) override {
    if (!span_) span_ = span;
  }
  const std::optional<FieldSpan>& span() const { return span_; }

 private:
  std::optional<FieldSpan> span_;
};

// The end of the field's own bytes: before the comma or line end that ended
// it, which stays.
std::uint64_t fieldBytesEnd(const FieldSpan& span, std::string_view file) {
  switch (span.ending) {
    case FieldEnding::Comma:
      return span.end - 1;
    case FieldEnding::LineEnd:
      return span.end >= 2 && file.substr(memorySize(span.end - 2), 2) == "\r\n" ? span.end - 2
                                                                                 : span.end - 1;
    case FieldEnding::DataEnd:
    case FieldEnding::NextByte:
      break;
  }
  return span.end;
}

// Field 1 as the messages show it: printable ASCII as it is, any other byte
// as \xNN, so that nothing of the file reaches the terminal raw.
std::string shownField(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

}  // namespace

Bytes dateTextOfDayBefore(const ClockReading& clock) {
  using namespace std::chrono;
  const year_month_day before{
      sys_days{year{clock.year} / month{static_cast<unsigned>(clock.month)} /
               day{static_cast<unsigned>(clock.day)}} -
      days{1}};
  ClockReading reading = clock;
  reading.year = static_cast<int>(before.year());
  reading.month = static_cast<int>(static_cast<unsigned>(before.month()));
  reading.day = static_cast<int>(static_cast<unsigned>(before.day()));
  return dateTextOf(reading);
}

int runAgain(FileStore& store, const Bytes& name, const std::string& shownName, Clock& clock,
             EditUser& user, const EditMessages& say) {
  try {
    // A file changed between the reading and the write is read again, as
    // many rounds as the run allows one that keeps changing.
    for (int round = 0;; ++round) {
      OpenAttempt opened = openLocked(store, name);
      if (opened.status == OpenStatus::Held) {
        user.say(say(EditText::AgainHeld, {shownName}));
        return kEditNotWritten;
      }
      if (opened.status != OpenStatus::Opened) {
        if (opened.fault == FileFault::Absent) {
          user.say(say(EditText::AgainMissing, {shownName}));
          return kEditNotWritten;
        }
        const int number =
            opened.fileExists ? readerErrorNumber(opened.fault) : rewriteErrorNumber(opened.fault);
        user.say(say(EditText::AgainFailed, {shownName, errorInWords(number, say)}));
        return kEditNotWritten;
      }
      StoreFile& file = *opened.file;
      FirstField first;
      FieldReader reader(file.source());
      reader.setObserver(&first);
      const ClockReading now = clock.now();
      const Bytes today = dateTextOf(now);
      Bytes field1;
      try {
        field1 = readLastRunText(reader);
      } catch (const RunError& error) {
        if (error.number() == kErrEndOfFile) {
          // No field at all: nothing is recorded there.
          user.say(say(EditText::AgainNotToday, {shownName, "", std::string(today)}));
          return kEditNotWritten;
        }
        if (error.number() != kErrIllegalArgument) throw;
        user.say(say(EditText::AgainFieldTooLong, {shownName, "32767+"}));
        return kEditNotWritten;
      }
      if (field1.size() > today.size()) {
        user.say(say(EditText::AgainFieldTooLong, {shownName, std::to_string(field1.size())}));
        return kEditNotWritten;
      }
      if (field1 != today || !first.span()) {
        user.say(say(EditText::AgainNotToday, {shownName, shownField(field1), std::string(today)}));
        return kEditNotWritten;
      }
      std::string hour = "?";
      try {
        Bytes hourText;
        hour = std::to_string(readEarliestHour(reader, hourText));
      } catch (const RunError&) {
        // The hour is the run's to complain about; the date is put back anyway.
      }
      reader.close();
      const FieldSpan& span = *first.span();
      const Bytes start = file.readRange(0, span.end);
      const Bytes before = dateTextOfDayBefore(now);
      // Everything before field 1, the new date, and from the field's end on
      // the file's own bytes, which the store copies.
      const Bytes head = start.substr(0, memorySize(span.start)) + before;
      if (storeContent(store, file, name,
                       {head, fieldBytesEnd(span, start), file.identity().size})) {
        user.say(say(EditText::AgainDone, {shownName, before, hour}));
        return kEditWritten;
      }
      if (round >= kReopenAttempts) {
        user.say(say(EditText::AgainKeptChanging, {shownName}));
        return kEditNotWritten;
      }
    }
  } catch (const RunError& error) {
    user.say(say(EditText::AgainFailed, {shownName, errorInWords(error.number(), say)}));
    return kEditNotWritten;
  }
}

}  // namespace oblimaru::edit
