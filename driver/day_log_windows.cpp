// The day's record in the Windows event log (Application, source
// "oblimaru"). The source is registered on the first line only, so a quiet
// run opens nothing; a log that refuses the source loses the lines silently.
// No message file is installed, so the event viewer shows each line as the
// event's only text.
#include <windows.h>

#include <string>

#include "driver/day_log.h"

namespace oblimaru {

namespace {

class EventLogDayLog final : public DayLog {
 public:
  ~EventLogDayLog() override {
    if (source_ != nullptr) DeregisterEventSource(source_);
  }

  void write(Level level, std::string_view line) noexcept override {
    if (source_ == nullptr && !tried_) {
      tried_ = true;
      source_ = RegisterEventSourceW(nullptr, L"oblimaru");
    }
    if (source_ == nullptr) return;
    try {
      std::wstring text(static_cast<std::size_t>(MultiByteToWideChar(
                            CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0)),
                        L'\0');
      MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text.data(),
                          static_cast<int>(text.size()));
      const wchar_t* strings[] = {text.c_str()};
      ReportEventW(source_,
                   level == Level::Warning ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE, 0,
                   0, nullptr, 1, 0, strings, nullptr);
    } catch (...) {
      // No memory for the line: it is lost, as the interface allows.
    }
  }

 private:
  HANDLE source_ = nullptr;
  bool tried_ = false;
};

}  // namespace

DayLog& systemDayLog() {
  static EventLogDayLog log;
  return log;
}

}  // namespace oblimaru
