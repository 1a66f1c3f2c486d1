// What oblimaru-check asks of the platform: the file's bytes without a lock,
// what the system says of the file and its path, and the terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/analysis.h"
#include "envfile/store/file_fault.h"
#include "text/bytes.h"
#include "text/cp932.h"

namespace oblimaru::check {

// The program's arguments after its name: main's on POSIX; on Windows the
// command line split by the platform's ordinary rule, as UTF-8.
std::vector<std::string> commandArguments(int argc, char** argv);

// The whole file, read without taking or probing its lock; or why it could not
// be read: the number the run's reader gives and the system's words.
struct FileBytes {
  std::optional<Bytes> bytes;
  // Why the file could not be opened, as the run's store would say it (the
  // fault; whether something is at the name): the run's own mapping then
  // gives the number of its report. Unset when it opened but reading failed.
  struct OpenFailure {
    FileFault fault = FileFault::Other;
    bool fileExists = false;
  };
  std::optional<OpenFailure> openFailure;
  int errorNumber = 0;  // the reading's number
  std::string reason;   // UTF-8
  bool absent = false;  // no such file in an existing directory: a run creates it
};
FileBytes readWholeFile(const std::string& name);

// Permissions of the file and the directories on its path, ACLs included, a
// run's lock on it where the system lists it (nothing is locked to find out),
// and where the platform's command line would split the name.
FileFacts factsOf(const std::string& name);

// Code page 932 text to UTF-8, by one converter of the process and a run of
// bytes at a time: the converted prefix, which ends before the first
// character that has no mapping or is cut short.
Conversion cp932ToUtf8(std::string_view text);

// The terminal's edge.
struct Terminal {
  bool japanese = false;  // the locale's language is Japanese
  bool colour = false;    // standard output is a terminal and NO_COLOR is not set
};
Terminal openTerminal();
// Writes UTF-8 text to standard output in the locale's character set.
void writeOut(std::string_view utf8);
void writeErr(std::string_view utf8);

}  // namespace oblimaru::check
