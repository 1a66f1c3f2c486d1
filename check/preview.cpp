#include "check/preview.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "console/console.h"
#include "driver/day_log.h"
#include "driver/run.h"
#include "envfile/store/byte_source.h"
#include "envfile/store/file_fault.h"
#include "envfile/store/file_store.h"
#include "envfile/store/snapshot_store.h"
#include "errortrap/memory_size.h"
#include "errortrap/run_error.h"
#include "launch/due.h"
#include "launch/launcher.h"

namespace oblimaru::check {

namespace {

// Keeps every line the run prints (a printText joins the line that follows
// it) and never waits: both sides count as redirected, so a fatal report
// asks for no key.
class LineConsole final : public Console {
 public:
  std::vector<Bytes> lines;

  void takeOver() override {}
  void handBack() override {}
  void retake() override {}
  void printText(std::string_view text) override { pending_ += text; }
  void printLine(std::string_view text) override {
    lines.push_back(pending_ + Bytes(text));
    pending_.clear();
  }
  Bytes pollKey() override { return {}; }
  Bytes waitKey() override { throw InputEnded{}; }
  void discardTypeAhead() override {}
  void beep() override {}
  bool outputRedirected() const override { return true; }
  bool inputRedirected() const override { return true; }

 protected:
  void applyForegroundColor(int) override {}

 private:
  Bytes pending_;
};

class MomentClock final : public Clock {
 public:
  explicit MomentClock(const ClockReading& moment) : moment_(moment) {}
  ClockReading now() override { return moment_; }

 private:
  ClockReading moment_;
};

// Records each command instead of starting it, after the same refusal the
// interpreter launcher makes first.
class RecordingLauncher final : public Launcher {
 public:
  std::vector<Bytes> commands;

  CommandEnd launch(Console&, const Bytes& command) override {
    checkLaunchable(command);
    commands.push_back(command);
    return {};
  }
};

// A preview is no day of the user's: nothing of it goes to the system log.
class UnloggedDay final : public DayLog {
 public:
  void write(Level, std::string_view) noexcept override {}
};

ClockReading daysAfter(const ClockReading& from, int days) {
  using namespace std::chrono;
  const sys_days date =
      sys_days{year_month_day{year{from.year}, month{static_cast<unsigned>(from.month)},
                              day{static_cast<unsigned>(from.day)}}} +
      std::chrono::days{days};
  const year_month_day ymd{date};
  return {static_cast<int>(ymd.year()),
          static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())),
          0,
          0,
          0,
          0};
}

// The file's bytes with line 1's date, when it is the moment's own, set to
// the day before (the day after for the first day of year 1): the same
// number of digits in the same place, so the rest reads as it did. Nothing
// when line 1 is another date, or when its bytes do not hold the date whole
// (a dropped byte inside it): the run then reads the file as it is.
std::optional<Bytes> withLineOneBefore(const FileReading& reading, std::string_view head,
                                       const ClockReading& moment) {
  const Bytes today = dateTextOf(moment);
  if (reading.record().lastRunText != today || reading.fields.empty()) return std::nullopt;
  const FieldSpan& field = reading.fields.front();
  const std::size_t at = std::string_view(reading.bytes)
                             .substr(memorySize(field.start), memorySize(field.end - field.start))
                             .find(today);
  const bool firstDay = moment.year == 1 && moment.month == 1 && moment.day == 1;
  const Bytes other = dateTextOf(daysAfter(moment, firstDay ? 1 : -1));
  if (at == std::string_view::npos || other.size() != today.size()) return std::nullopt;
  Bytes bytes(head);
  bytes.replace(memorySize(field.start + at), today.size(), other);
  return bytes;
}

// The due occurrences in file order, each as its entry: what the n-th
// announcement belongs to.
std::vector<std::size_t> dueOccurrences(const EntryList& entries, const TodayValues& today) {
  std::vector<std::size_t> out;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const int count = dueCount(entries[e], today.todayDayText, today.todayWeekdayName);
    out.insert(out.end(), static_cast<std::size_t>(count), e);
  }
  return out;
}

// The number a fatal report's message line ends in, "(ERR=n)".
int errorNumberOf(std::string_view message) {
  const std::size_t at = message.rfind("(ERR=");
  int number = 0;
  if (at == std::string_view::npos ||
      std::sscanf(Bytes(message.substr(at)).c_str(), "(ERR=%d)", &number) != 1) {
    return -1;
  }
  return number;
}

// A store of one file that writes nothing and keeps which writes a rewrite
// would have made, not their bytes.
class DayStore final : public FileStore {
 public:
  // The day's file is the bytes already read, opened as if locked.
  DayStore(const Bytes& name, std::string_view bytes) : name_(name), bytes_(bytes) {
    identity_.index = 1;
    identity_.size = bytes.size();
  }
  OpenAttempt open(const Bytes& name) override {
    if (name != name_) return {OpenStatus::Failed, FileFault::Absent, false, nullptr};
    return {OpenStatus::Opened, {}, true, std::make_unique<SnapshotFile>(bytes_, identity_)};
  }
  std::optional<FileIdentity> identityOf(const Bytes& name) override {
    if (name != name_) return std::nullopt;
    return identity_;
  }
  bool createAbsent(const Bytes&, std::string_view) override {
    recorded = true;
    return true;
  }
  std::uint64_t beginWrite(StoreFile&) override { return 1; }
  Replaced replace(StoreFile&, const Bytes&, ReplaceTarget target, std::string_view) override {
    if (target == ReplaceTarget::File) recorded = true;
    return Replaced::Done;
  }
  void writeInPlace(StoreFile&, std::string_view) override { recorded = true; }
  // Nothing the preview shows depends on the bytes a rewrite would copy
  // (only on whether it writes), so none is copied: a day costs its
  // reading, not a copy of the file.
  Replaced replaceFrom(StoreFile&, const Bytes&, ReplaceTarget target, const NewContent&) override {
    if (target == ReplaceTarget::File) recorded = true;
    return Replaced::Done;
  }
  bool writeInPlaceFrom(StoreFile&, const NewContent&) override {
    recorded = true;
    return true;
  }

  bool recorded = false;  // the file itself would have been written

 private:
  const Bytes& name_;
  std::string_view bytes_;
  FileIdentity identity_;
};

// A store whose every open fails as the file system refused the checker's:
// what a run does then is the run's own business, told by its fatal report.
class RefusingStore final : public FileStore {
 public:
  RefusingStore(FileFault fault, bool fileExists) : fault_(fault), fileExists_(fileExists) {}
  OpenAttempt open(const Bytes&) override {
    return {OpenStatus::Failed, fault_, fileExists_, nullptr};
  }
  std::optional<FileIdentity> identityOf(const Bytes&) override { return std::nullopt; }
  bool createAbsent(const Bytes&, std::string_view) override { refuse(); }
  std::uint64_t beginWrite(StoreFile&) override { refuse(); }
  Replaced replace(StoreFile&, const Bytes&, ReplaceTarget, std::string_view) override { refuse(); }
  void writeInPlace(StoreFile&, std::string_view) override { refuse(); }

 private:
  [[noreturn]] void refuse() { raiseError(rewriteErrorNumber(fault_)); }
  FileFault fault_;
  bool fileExists_;
};

// run() over `store` at `moment`: the announcements after the banner, the
// commands launched and the number of a fatal report.
void runDay(DayPreview& day, FileStore& store, const Bytes& fileName, const ClockReading& moment,
            const Bytes& modeWord) {
  LineConsole console;
  MomentClock clock(moment);
  RecordingLauncher launcher;
  UnloggedDay dayLog;
  run({console, clock, store, launcher, dayLog, [&](int n) {
         return n == 1 ? fileName : n == 2 ? modeWord : Bytes();
       }});

  // After the banner: the announcement lines, then a fatal report (a blank
  // line, the message, the location) when a failure ended the run.
  const Bytes notice = announcementLine("");
  for (std::size_t i = 1; i < console.lines.size(); ++i) {
    const Bytes& line = console.lines[i];
    if (line.empty()) {
      if (i + 1 < console.lines.size()) day.failure = errorNumberOf(console.lines[i + 1]);
      break;
    }
    day.announced.push_back(line.ends_with(notice) ? line.substr(0, line.size() - notice.size())
                                                   : line);
  }
  day.launched = std::move(launcher.commands);
}

}  // namespace

int runErrorOnOpen(const Bytes& fileName, FileFault fault, bool fileExists,
                   const ClockReading& moment, const Bytes& modeWord) {
  RefusingStore refusing(fault, fileExists);
  DayPreview day;
  runDay(day, refusing, fileName, moment, modeWord);
  return day.failure;
}

DayPreview previewDay(const FileReading& reading, const Bytes& fileName, const ClockReading& moment,
                      const Bytes& modeWord, bool firstRunOfDay) {
  DayPreview day;
  day.moment = moment;
  day.today = todayFromClock(moment);
  // The bytes the reading took are all a run takes from the file: the rest
  // is only copied by its rewrite, and nothing the preview shows depends on
  // what it holds. So each day is run over this view, not the whole file.
  const std::string_view head =
      std::string_view(reading.bytes).substr(0, memorySize(reading.runConsumed));
  const std::optional<Bytes> altered =
      firstRunOfDay ? withLineOneBefore(reading, head, moment) : std::nullopt;

  DayStore store(fileName, altered ? std::string_view(*altered) : head);
  runDay(day, store, fileName, moment, modeWord);
  day.recorded = store.recorded;
  const std::vector<std::size_t> due = dueOccurrences(reading.entries(), day.today);
  for (std::size_t k = 0; k < day.announced.size(); ++k) {
    const bool matches = k < due.size() && reading.entries()[due[k]].command == day.announced[k];
    day.entryOf.push_back(matches ? due[k] : kNoEntry);
  }
  // A run that printed nothing after the banner and wrote nothing ended
  // quietly after reading the first two lines.
  if (day.announced.empty() && day.failure == 0 && !day.recorded) {
    const bool lineOneIsToday = !altered && reading.record().lastRunText == day.today.todayDateText;
    day.end = lineOneIsToday ? DayEnd::AlreadyRecorded : DayEnd::BeforeEarliestHour;
  }
  return day;
}

ClockReading atEarliestHour(const ClockReading& day, std::optional<int> earliestHour) {
  ClockReading at = daysAfter(day, 0);
  const int hour = earliestHour.value_or(0);
  if (hour >= 24) {
    at.hour = 23, at.minute = 59, at.second = 59, at.hundredths = 50;
  } else if (hour > 0) {
    at.hour = hour;
  }
  return at;
}

std::vector<DayPreview> previewDays(const FileReading& reading, const Bytes& fileName,
                                    const ClockReading& from, int days, const Bytes& modeWord) {
  // A run takes from its clock the date text (line 1 is compared with it and
  // it is written), the hour (compared with the earliest hour) and the day and
  // weekday (which entries are due, and how often): two days at the same time
  // of day, neither of them line 1's date, with the same due counts run the
  // same. Each such day is run once; the others take what it did.
  std::map<std::vector<int>, DayPreview> runs;
  std::vector<DayPreview> out;
  for (int i = 0; i < days; ++i) {
    const ClockReading at = atEarliestHour(daysAfter(from, i), reading.run.earliestHour);
    if (reading.record().lastRunText == dateTextOf(at)) {
      out.push_back(previewDay(reading, fileName, at, modeWord, true));
      continue;
    }
    const TodayValues today = todayFromClock(at);
    std::vector<int> key{at.hour, at.minute, at.second, at.hundredths};
    for (const ScheduleEntry& e : reading.entries()) {
      key.push_back(dueCount(e, today.todayDayText, today.todayWeekdayName));
    }
    auto known = runs.find(key);
    if (known == runs.end()) {
      known = runs.emplace(key, previewDay(reading, fileName, at, modeWord, true)).first;
    }
    DayPreview day = known->second;
    day.today = today;
    day.moment = at;
    out.push_back(std::move(day));
  }
  return out;
}

std::optional<ClockReading> parseMoment(std::string_view text) {
  ClockReading c{};
  int used = 0;
  const std::string s(text);
  const bool withSeconds = std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &c.year, &c.month,
                                       &c.day, &c.hour, &c.minute, &c.second, &used) == 6;
  if (!withSeconds) {
    c.second = 0;
    used = 0;
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d%n", &c.year, &c.month, &c.day, &c.hour,
                    &c.minute, &used) != 5) {
      return std::nullopt;
    }
  }
  if (static_cast<std::size_t>(used) != s.size() || s.size() < 16 || s[4] != '-' || s[7] != '-' ||
      s[10] != ' ') {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year{c.year},
                                        std::chrono::month{static_cast<unsigned>(c.month)},
                                        std::chrono::day{static_cast<unsigned>(c.day)}};
  if (c.year < 1 || !ymd.ok() || c.hour > 23 || c.minute > 59 || c.second > 59 || c.hour < 0 ||
      c.minute < 0 || c.second < 0) {
    return std::nullopt;
  }
  return c;
}

}  // namespace oblimaru::check

namespace oblimaru::check {

std::optional<AtMoment> parseAt(std::string_view text) {
  AtMoment at;
  std::string s(text);
  if (s.size() >= 16 && s[10] == 'T') s[10] = ' ';
  if (s.size() == 10) {
    if (auto date = parseMoment(s + " 00:00")) at.date = date;
  } else if (s.size() == 5 || s.size() == 8) {
    // A time of any day: checked against a day every time of day exists on.
    if (auto time = parseMoment("2000-01-01 " + s)) at.time = time;
  } else if (auto moment = parseMoment(s)) {
    at.moment = moment;
  }
  if (!at.moment && !at.date && !at.time) return std::nullopt;
  return at;
}

ClockReading momentOf(const AtMoment& at, const ClockReading& now,
                      std::optional<int> earliestHour) {
  if (at.moment) return *at.moment;
  if (at.date) return atEarliestHour(*at.date, earliestHour);
  ClockReading moment = now;
  if (at.time) {
    moment.hour = at.time->hour;
    moment.minute = at.time->minute;
    moment.second = at.time->second;
    moment.hundredths = 0;
  }
  return moment;
}

}  // namespace oblimaru::check
