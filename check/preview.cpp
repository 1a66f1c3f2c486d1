#include "check/preview.h"

#include <chrono>
#include <cstdio>

#include "console/console.h"
#include "driver/day_log.h"
#include "driver/run.h"
#include "envfile/preview_store.h"
#include "envfile/snapshot_store.h"
#include "errortrap/memory_size.h"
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
std::optional<Bytes> withLineOneBefore(const FileReading& reading, const ClockReading& moment) {
  const Bytes today = dateTextOf(moment);
  if (reading.record().lastRunText != today || reading.fields.empty()) return std::nullopt;
  const FieldSpan& field = reading.fields.front();
  const std::size_t at = std::string_view(reading.bytes)
                             .substr(memorySize(field.start), memorySize(field.end - field.start))
                             .find(today);
  const bool firstDay = moment.year == 1 && moment.month == 1 && moment.day == 1;
  const Bytes other = dateTextOf(daysAfter(moment, firstDay ? 1 : -1));
  if (at == std::string_view::npos || other.size() != today.size()) return std::nullopt;
  Bytes bytes = reading.bytes;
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

}  // namespace

DayPreview previewDay(const FileReading& reading, const Bytes& fileName, const ClockReading& moment,
                      const Bytes& modeWord, bool firstRunOfDay) {
  DayPreview day;
  day.moment = moment;
  day.today = todayFromClock(moment);
  const std::optional<Bytes> altered =
      firstRunOfDay ? withLineOneBefore(reading, moment) : std::nullopt;

  SnapshotStore snapshot(fileName, altered ? std::string_view(*altered) : reading.bytes);
  PreviewStore store(snapshot);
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
  for (const PreviewStore::Write& write : store.writes()) {
    if (write.kind != PreviewStore::Write::Kind::Backup) day.recorded = true;
  }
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

std::vector<DayPreview> previewDays(const FileReading& reading, const Bytes& fileName,
                                    const ClockReading& from, int days, const Bytes& modeWord) {
  const int hour = reading.run.earliestHour.value_or(0);
  std::vector<DayPreview> out;
  for (int i = 0; i < days; ++i) {
    ClockReading at = daysAfter(from, i);
    if (hour >= 24) {
      at.hour = 23, at.minute = 59, at.second = 59, at.hundredths = 50;
    } else if (hour > 0) {
      at.hour = hour;
    }
    out.push_back(previewDay(reading, fileName, at, modeWord, true));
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
