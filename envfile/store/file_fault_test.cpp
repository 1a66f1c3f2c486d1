/*
 * Pins both number tables and the name check. The expected numbers are written as literals, not as
 * the kErr constants, so a changed constant fails here just as a moved case does.
 */
#include "envfile/store/file_fault.h"

#include <gtest/gtest.h>

namespace oblimaru {
namespace {

TEST(FileFault, EachFaultHasItsNumberInBothTables) {
  // One row for each enumerator. Nothing here walks the enum itself, so a fault added later goes
  // untested until it gets its own row.
  struct Row {
    FileFault fault;
    int reader, rewrite;
  } rows[] = {
      {FileFault::Absent, 53, 76},
      {FileFault::MissingDirectory, 76, 76},
      {FileFault::DanglingLink, 53, 75},
      {FileFault::AccessRefused, 75, 75},
      {FileFault::SharingViolation, 70, 70},
      {FileFault::IsDirectory, 75, 75},
      {FileFault::NotRegular, 75, 75},
      {FileFault::DeviceNode, 68, 75},
      {FileFault::BadName, 64, 64},
      {FileFault::DeviceName, 68, 68},
      {FileFault::NameTooLong, 64, 64},
      {FileFault::ReadOnlyFileSystem, 53, 70},
      {FileFault::NoSpace, 53, 61},
      {FileFault::TooManyFiles, 53, 67},
      {FileFault::Io, 57, 25},
      {FileFault::NoDevice, 71, 71},
      {FileFault::Other, 53, 75},
  };
  for (const auto& row : rows) {
    // A mismatch prints the fault's place in the enum, counted from 0: 4 means SharingViolation.
    // EXPECT_EQ does not stop the loop, so one run shows each wrong row.
    EXPECT_EQ(readerErrorNumber(row.fault), row.reader) << static_cast<int>(row.fault);
    EXPECT_EQ(rewriteErrorNumber(row.fault), row.rewrite) << static_cast<int>(row.fault);
  }
}

// The accepted names matter as much as the refused ones: trail byte 5Ch is also the ASCII
// backslash, and COM3: has the form of a device name without being listed.
TEST(FileFault, ChecksNamesBeforeTheFileSystem) {
  struct Case {
    std::string_view name;
    std::optional<FileFault> fault;
  } cases[] = {
      {"daily.env", std::nullopt},
      {"dir/daily.env", std::nullopt},
      {"\x93\xFA\x97\x6A.env", std::nullopt},  // Shift-JIS with a trail byte 6Ah
      {"\x83\x5C.env", std::nullopt},          // ソ: trail byte 5Ch
      {"a\tb", FileFault::BadName},
      {"a\x01", FileFault::BadName},
      {"a\x1F", FileFault::BadName},
      {"a\x7F", FileFault::BadName},
      {"*.env", FileFault::BadName},
      {"a?.env", FileFault::BadName},
      {"COM1:", FileFault::DeviceName},
      {"lpt3:", FileFault::DeviceName},
      {"Cons:x", FileFault::DeviceName},
      {"kybd:", FileFault::DeviceName},
      {"SCRN:", FileFault::DeviceName},
      {"PIPE:", FileFault::DeviceName},
      {"COM2:", FileFault::DeviceName},
      {"LPT1:", FileFault::DeviceName},
      {"LPT2:", FileFault::DeviceName},
      {"COM3:", std::nullopt},  // not a device of the list
      {"COM1", std::nullopt},   // no colon
      {"xCOM1:", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(checkFileName(c.name), c.fault) << c.name;
}

}  // namespace
}  // namespace oblimaru
