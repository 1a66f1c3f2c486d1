#include "launch/launcher.h"

#include <algorithm>
#include <clocale>
#include <new>
#include <vector>

#include "errortrap/run_error.h"
#include "gen/cp932.h"
#include "launch/due.h"
#include "launch/spawn.h"

namespace oblimaru {

namespace {

// The longest command line the interpreter's command tail can take: 127 bytes
// less "/C" and its space.
constexpr std::size_t kMaxCommandBytes = 124;

// Whether the interpreter expects UTF-8. The user's LC_CTYPE is adopted here,
// on the first launch that needs to know, so that the quiet run never pays for
// loading the locale.
bool interpreterWantsUtf8() {
  static const bool utf8 = [] {
    std::setlocale(LC_CTYPE, "");
    return localeIsUtf8();
  }();
  return utf8;
}

// The command as the interpreter is to receive it. Under UTF-8 the second
// byte of characters such as ソ (83h 5Ch) would otherwise reach the shell as
// a backslash, and Japanese file names would never match.
Bytes commandForInterpreter(const Bytes& command) {
  const bool ascii = std::all_of(command.begin(), command.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii || !interpreterWantsUtf8()) return command;
  Cp932Codec codec;
  return codec.textToUtf8(command);
}

}  // namespace

void launchCommand(Console& console, const Bytes& command) {
  if (command.size() > kMaxCommandBytes) raiseError(5);
  // exec would cut the command at a NUL and run something other than written.
  if (command.find('\0') != Bytes::npos) raiseError(5);

  Bytes interpreter;
  std::vector<Bytes> arguments;
  try {
    interpreter = comspecValue().value_or(Bytes(defaultInterpreter()));
    if (!command.empty()) arguments = {Bytes("-c"), commandForInterpreter(command)};
  } catch (const std::bad_alloc&) {
    raiseError(7);
  }

  console.handBack();
  const StartOutcome outcome = runInterpreter(interpreter, arguments);
  console.retake();

  switch (outcome) {
    case StartOutcome::Ended:
      return;
    case StartOutcome::NoMemory:
      raiseError(7);
    case StartOutcome::CannotStart:
      raiseError(5);
  }
}

void launchDue(Console& console, const EntryList& entries, std::string_view todayDayText,
               std::string_view todayWeekdayName) {
  for (const ScheduleEntry& entry : entries) {
    const int count = dueCount(entry, todayDayText, todayWeekdayName);
    for (int i = 0; i < count; ++i) launchCommand(console, entry.command);
  }
}

}  // namespace oblimaru
