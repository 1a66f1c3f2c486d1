// The Windows file store: its error table row by row, the Windows name rules,
// and the real store on real files (lock, replacement, read-only attribute).
#include "envfile/file_store_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

#include "envfile/file_store.h"
#include "envfile/rewrite_policy.h"
#include "errortrap/error_number.h"
#include "errortrap/run_error.h"
#include "tests/support/blackbox.h"

namespace oblimaru {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// A row checks the fault only through the two numbers it leads to, so two faults that share both
// numbers would pass alike. ERROR_DISK_FULL becomes NoSpace, which must read as kErrFileNotFound
// but rewrite as kErrDiskFull.
TEST(FaultOfWindowsError, GivesTheReadingAndRewriteNumbersRowByRow) {
  struct Row {
    unsigned long error;
    int reader;
    int rewrite;
    const char* what;
  };
  // 1295 is a plain number because MinGW-w64's winerror.h has no name for it. ERROR_GEN_FAILURE
  // has no case in the switch, so its row covers the default, Other.
  const Row rows[] = {
      {ERROR_FILE_NOT_FOUND, kErrFileNotFound, kErrPathNotFound, "missing file (2)"},
      {ERROR_PATH_NOT_FOUND, kErrPathNotFound, kErrPathNotFound,
       "missing folder, file as folder (3)"},
      {ERROR_DIRECTORY, kErrPathNotFound, kErrPathNotFound, "not a folder name (267)"},
      {ERROR_ACCESS_DENIED, kErrPathAccess, kErrPathAccess, "refused, a directory, read-only (5)"},
      {ERROR_SHARING_VIOLATION, kErrPathAccess, kErrPathAccess, "sharing violation (32)"},
      {ERROR_LOCK_VIOLATION, kErrPathAccess, kErrPathAccess, "a locked range (33)"},
      {ERROR_WRITE_PROTECT, kErrFileNotFound, kErrWriteProtected, "write-protected medium (19)"},
      {ERROR_DISK_FULL, kErrFileNotFound, kErrDiskFull, "disk full (112)"},
      {ERROR_HANDLE_DISK_FULL, kErrFileNotFound, kErrDiskFull, "disk full (39)"},
      {1295, kErrFileNotFound, kErrDiskFull, "quota (1295)"},
      {ERROR_TOO_MANY_OPEN_FILES, kErrFileNotFound, kErrTooManyFiles, "too many files (4)"},
      {ERROR_FILENAME_EXCED_RANGE, kErrBadFileName, kErrBadFileName, "name too long (206)"},
      {ERROR_INVALID_NAME, kErrBadFileName, kErrBadFileName, "bad name syntax (123)"},
      {ERROR_CRC, kErrIoDevice, kErrDeviceFault, "data error (23)"},
      {ERROR_READ_FAULT, kErrIoDevice, kErrDeviceFault, "read fault (30)"},
      {ERROR_WRITE_FAULT, kErrIoDevice, kErrDeviceFault, "write fault (29)"},
      {ERROR_NOT_READY, kErrDiskNotReady, kErrDiskNotReady, "device not ready (21)"},
      {ERROR_INVALID_DRIVE, kErrDiskNotReady, kErrDiskNotReady, "no such drive (15)"},
      {ERROR_GEN_FAILURE, kErrFileNotFound, kErrPathAccess, "any other failure"},
  };
  for (const Row& row : rows) {
    const FileFault fault = faultOfWindowsError(row.error);
    EXPECT_EQ(readerErrorNumber(fault), row.reader) << row.what;
    EXPECT_EQ(rewriteErrorNumber(fault), row.rewrite) << row.what;
  }
}

TEST(CheckWindowsFileName, RefusesWindowsDeviceNamesAndCharacters) {
  struct Case {
    const char* name;
    std::optional<FileFault> fault;
  };
  // The near misses pin the edges: COM0 is outside 1 to 9, COM10 has five characters where the
  // check wants four, and only the last component of NUL\daily.env counts. For 83h 5Ch the lead
  // byte skips the 5Ch, so the component is all five bytes and not NUL.
  const Case cases[] = {
      {"CON", FileFault::DeviceName},
      {"nul", FileFault::DeviceName},
      {"C:\\x\\Aux.txt", FileFault::DeviceName},
      {"prn ", FileFault::DeviceName},
      {"COM9", FileFault::DeviceName},
      {"lpt1.env", FileFault::DeviceName},
      {"COM0", std::nullopt},
      {"COM10", std::nullopt},
      {"CONSOLE.TXT", std::nullopt},
      {"NUL\\daily.env", std::nullopt},
      {"a<b", FileFault::BadName},
      {"a|b", FileFault::BadName},
      {"a\"b", FileFault::BadName},
      // ソ is 83h 5Ch: its trail byte is no folder separator.
      {"\x83\x5CNUL", std::nullopt},
      {"DAILY.ENV", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(checkWindowsFileName(c.name), c.fault) << c.name;
}

// Gives 0 when the call raises nothing, so comparing with an error number also fails if the call
// wrongly succeeds. Exceptions other than RunError pass through to the test framework.
int rewriteNumber(const std::function<void()>& call) {
  try {
    call();
  } catch (const RunError& error) {
    return error.number();
  }
  return 0;
}

// A folder with DAILY.ENV in it, and the real store.
class WindowsFileStore : public ::testing::Test {
 protected:
  // Writes the file with `bytes` and opens it, locked.
  OpenAttempt openWith(const std::string& bytes) {
    writeFile(name, bytes);
    OpenAttempt opened = store.open(name);
    // ASSERT_EQ needs a function returning void, so this only records the failure; callers must
    // test `file` before they use it.
    EXPECT_EQ(opened.status, OpenStatus::Opened);
    return opened;
  }

  // Declared before `name`, whose initializer uses it.
  TempDir dir;
  const std::string name = (dir / "DAILY.ENV").string();
  FileStore& store = platformFileStore();
};

TEST_F(WindowsFileStore, LocksBeyondTheEndSoOthersStillReadAndWrite) {
  OpenAttempt first = openWith("2024/01/01\r\n08\r\n");
  ASSERT_TRUE(first.file);
  // The lock belongs to the handle, not the process, so a second open conflicts even here, and it
  // returns Held at once instead of waiting.
  EXPECT_EQ(store.open(name).status, OpenStatus::Held) << "a second open finds the lock";
  // The content is not locked: an editor may read and save meanwhile.
  EXPECT_EQ(readFile(name), "2024/01/01\r\n08\r\n");
  writeFile(name, "2024/01/02\r\n09\r\n");
  // Asks for 100 bytes where the file has 16: the read stops at the end and the result is cut to
  // what was there. The handle dates from before the write, yet sees the new content.
  EXPECT_EQ(first.file->readRange(0, 100), "2024/01/02\r\n09\r\n");
  first.file.reset();
  EXPECT_EQ(store.open(name).status, OpenStatus::Opened) << "the lock goes with the file";
}

TEST_F(WindowsFileStore, ReplacesTheOpenLockedFileAndKeepsNoTemporaryFile) {
  OpenAttempt opened = openWith("old");
  ASSERT_TRUE(opened.file);
  // The result is the number of hard links: 1 means no other name shares the file.
  EXPECT_EQ(store.beginWrite(*opened.file), 1u);
  EXPECT_EQ(store.replace(*opened.file, name, ReplaceTarget::Backup, "the old one"),
            Replaced::Done);
  // The target is replaced while `opened` still holds its handle and lock.
  EXPECT_EQ(store.replace(*opened.file, name, ReplaceTarget::File, "new content"), Replaced::Done);
  EXPECT_EQ(readFile(name), "new content");
  EXPECT_EQ(readFile(name + ".bak"), "the old one");
  // Opens the file by name, so it reaches the new file, not the replaced one behind the old
  // handle. The text is shorter on purpose: without the cut at the end, 8 bytes over "new content"
  // would leave "in placeent".
  store.writeInPlace(*opened.file, "in place");
  EXPECT_EQ(readFile(name), "in place");
  // Windows may keep a deleted file's entry until its last handle closes, so the handle goes
  // before the count.
  opened.file.reset();
  std::size_t files = 0;
  std::string names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names += entry.path().filename().string() + " ";
    ++files;
  }
  EXPECT_EQ(files, 2u) << "the file and its backup, no temporary file: " << names;
}

TEST_F(WindowsFileStore, CreatesOnlyWhatIsAbsent) {
  // The attribute lookup fails first, hence Failed; Gone is for a file that vanishes between that
  // lookup and the open.
  OpenAttempt absent = store.open(name);
  EXPECT_EQ(absent.status, OpenStatus::Failed);
  EXPECT_EQ(absent.fault, FileFault::Absent);
  EXPECT_FALSE(absent.fileExists);
  EXPECT_TRUE(store.createAbsent(name, "created"));
  EXPECT_FALSE(store.createAbsent(name, "again")) << "a file at the name stays";
  EXPECT_EQ(readFile(name), "created");
  EXPECT_EQ(store.open((dir / "NO\\X.ENV").string()).fault, FileFault::MissingDirectory);
  EXPECT_EQ(store.open(dir.path().string()).fault, FileFault::IsDirectory);
  EXPECT_EQ(store.open("NUL").fault, FileFault::DeviceName);
}

TEST_F(WindowsFileStore, AReadOnlyFileFailsWith75BeforeAnythingIsWritten) {
  OpenAttempt opened = openWith("kept");
  ASSERT_TRUE(opened.file);
  // Set after the open: beginWrite must look the attribute up afresh by name.
  ASSERT_TRUE(SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(rewriteNumber([&] { (void)store.beginWrite(*opened.file); }), kErrPathAccess);
  opened.file.reset();
  EXPECT_EQ(readFile(name), "kept");
  // Windows refuses to delete a read-only file, so the attribute must go before the folder can be
  // removed.
  SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsFileStore, IdentityChangesWithTheContent) {
  writeFile(name, "one");
  auto before = store.identityOf(name);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->size, 3u);
  // Five bytes after three: the size differs even if both writes get the same timestamp.
  writeFile(name, "three");
  auto after = store.identityOf(name);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->sameFile(*before));
  EXPECT_NE(*after, *before);
  EXPECT_FALSE(store.identityOf((dir / "NONE").string()).has_value());
}

}  // namespace
}  // namespace oblimaru
