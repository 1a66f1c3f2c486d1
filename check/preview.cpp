#include "check/preview.h"

#include <chrono>
#include <cstdio>

#include "launch/due.h"

namespace oblimaru::check {

namespace {

constexpr std::size_t kMaxCommandBytes = 124;  // the launcher refuses longer ones with error 5
constexpr std::size_t kMaxAnnouncedCommand = 32767 - 14;  // the announcement line's limit

}  // namespace

DayPreview previewDay(const FileReading& reading, const ClockReading& moment, RunMode mode,
                      bool firstRunOfDay) {
  DayPreview day;
  day.moment = moment;
  day.today = todayFromClock(moment);
  const ReadingRecord& record = reading.record();
  // The quiet ends, each tested only when its field was read.
  if (!firstRunOfDay && record.lastRunText && *record.lastRunText == day.today.todayDateText) {
    day.end = DayEnd::AlreadyRecorded;
    return day;
  }
  if (reading.run.earliestHour && day.today.todayHour < *reading.run.earliestHour) {
    day.end = DayEnd::BeforeEarliestHour;
    return day;
  }
  // The phases over the entries the reading gave; the first failure ends them.
  const auto& entries = reading.entries();
  auto announceAndLaunch = [&] {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const int count = dueCount(entries[i], day.today.todayDayText, day.today.todayWeekdayName);
      if (count > 0 && entries[i].command.size() > kMaxAnnouncedCommand) {
        day.failure = 5;
        return;
      }
      for (int n = 0; n < count; ++n) day.announced.push_back(i);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const int count = dueCount(entries[i], day.today.todayDayText, day.today.todayWeekdayName);
      for (int n = 0; n < count; ++n) {
        if (entries[i].command.size() > kMaxCommandBytes) {
          day.failure = 5;
          return;
        }
        day.launched.push_back(i);
      }
    }
  };
  if (mode == RunMode::LaunchFirst) {
    announceAndLaunch();
    day.recorded = day.failure == 0;
  } else {
    day.recorded = true;
    announceAndLaunch();
  }
  return day;
}

std::vector<DayPreview> previewDays(const FileReading& reading, const ClockReading& from, int days,
                                    RunMode mode) {
  using namespace std::chrono;
  const int hour = reading.run.earliestHour.value_or(0);
  std::vector<DayPreview> out;
  sys_days date = year_month_day{year{from.year}, month{static_cast<unsigned>(from.month)},
                                 day{static_cast<unsigned>(from.day)}};
  for (int i = 0; i < days; ++i, date += std::chrono::days{1}) {
    const year_month_day ymd{date};
    ClockReading at{static_cast<int>(ymd.year()),
                    static_cast<int>(static_cast<unsigned>(ymd.month())),
                    static_cast<int>(static_cast<unsigned>(ymd.day())),
                    0,
                    0,
                    0,
                    0};
    if (hour >= 24) {
      at.hour = 23, at.minute = 59, at.second = 59, at.hundredths = 50;
    } else if (hour > 0) {
      at.hour = hour;
    }
    out.push_back(previewDay(reading, at, mode, true));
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
