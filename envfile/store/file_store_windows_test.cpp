// The Windows file store: its error table row by row, the Windows name rules,
// and the real store on real files (lock, replacement, read-only attribute).
#include "envfile/store/file_store_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "envfile/rewrite_policy.h"
#include "envfile/store/file_store.h"
#include "errortrap/error_number.h"
#include "errortrap/run_error.h"
#include "tests/support/blackbox.h"

namespace oblimaru {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Each row goes through both numberings, because one fault can give a run a different number when
// reading than when rewriting: ERROR_DISK_FULL reads as kErrFileNotFound but rewrites as
// kErrDiskFull. A change to faultOfWindowsError or to either numbering shows up here.
TEST(FaultOfWindowsError, GivesTheReadingAndRewriteNumbersRowByRow) {
  struct Row {
    unsigned long error;
    int reader;
    int rewrite;
    const char* what;
  };
  const Row rows[] = {
      {ERROR_FILE_NOT_FOUND, kErrFileNotFound, kErrPathNotFound, "missing file (2)"},
      {ERROR_PATH_NOT_FOUND, kErrPathNotFound, kErrPathNotFound,
       "missing folder, file as folder (3)"},
      {ERROR_DIRECTORY, kErrPathNotFound, kErrPathNotFound, "not a folder name (267)"},
      {ERROR_ACCESS_DENIED, kErrPathAccess, kErrPathAccess, "refused, a directory, read-only (5)"},
      {ERROR_SHARING_VIOLATION, kErrWriteProtected, kErrWriteProtected, "sharing violation (32)"},
      {ERROR_LOCK_VIOLATION, kErrWriteProtected, kErrWriteProtected, "a locked range (33)"},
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
    // EXPECT lets the remaining rows run after a mismatch, and the row's text tells which one
    // broke.
    EXPECT_EQ(readerErrorNumber(fault), row.reader) << row.what;
    EXPECT_EQ(rewriteErrorNumber(fault), row.rewrite) << row.what;
  }
}

TEST(CheckWindowsFileName, RefusesWindowsDeviceNamesAndCharacters) {
  struct Case {
    const char* name;
    std::optional<FileFault> fault;
  };
  // The accepted names mark the edges of the rule: COM0 and COM10 lie just outside COM1 to COM9,
  // CONSOLE only starts like CON, and in NUL\daily.env the device name is a folder, not the last
  // component. Among the refused ones, "prn " shows that a trailing space does not hide a device.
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

// Turns the outcome of a call into a number that can be compared: the RunError's number, or 0 when
// the call returns normally. Another exception type passes through and fails the test. What the
// call returns is lost, so callers that have a result cast it to void.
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
    // ASSERT cannot be used in a function that returns a value, so a failed open is only reported
    // here. That is why the tests assert opened.file themselves before they dereference it.
    EXPECT_EQ(opened.status, OpenStatus::Opened);
    return opened;
  }

  TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  const std::string name = (dir / "DAILY.ENV").string();
  FileStore& store = platformFileStore();
};

TEST_F(WindowsFileStore, LocksBeyondTheEndSoOthersStillReadAndWrite) {
  OpenAttempt first = openWith("2024/01/01\r\n08\r\n");
  ASSERT_TRUE(first.file);
  // The lock is found by another open through the store, while the plain read and write below pass
  // it by.
  EXPECT_EQ(store.open(name).status, OpenStatus::Held) << "a second open finds the lock";
  // The content is not locked: an editor may read and save meanwhile.
  EXPECT_EQ(readFile(name), "2024/01/01\r\n08\r\n");
  writeFile(name, "2024/01/02\r\n09\r\n");
  // Read through the open file, this shows that the store does not keep the bytes it saw at
  // opening. The range asks for 100 bytes and gets the 16 that are there.
  EXPECT_EQ(first.file->readRange(0, 100), "2024/01/02\r\n09\r\n");
  // Closing the file releases the lock; while first.file lives, another open of the name gives
  // Held.
  first.file.reset();
  EXPECT_EQ(store.open(name).status, OpenStatus::Opened) << "the lock goes with the file";
}

TEST_F(WindowsFileStore, ReplacesTheOpenLockedFileAndKeepsNoTemporaryFile) {
  OpenAttempt opened = openWith("old");
  ASSERT_TRUE(opened.file);
  EXPECT_EQ(store.beginWrite(*opened.file), 1u);
  // The backup is asked for under the file's own name, and the store adds .bak itself. Its text
  // deliberately differs from the "old" on disk, which shows that the backup holds the content
  // passed in and is no copy of the file.
  EXPECT_EQ(store.replace(*opened.file, name, ReplaceTarget::Backup, "the old one"),
            Replaced::Done);
  EXPECT_EQ(store.replace(*opened.file, name, ReplaceTarget::File, "new content"), Replaced::Done);
  EXPECT_EQ(readFile(name), "new content");
  EXPECT_EQ(readFile(name + ".bak"), "the old one");
  opened.file.reset();
  OpenAttempt again = store.open(name);
  ASSERT_TRUE(again.file);
  // Shorter than what it overwrites, 8 bytes over 11, so the file must also be cut: without that
  // it would read "in placeent".
  store.writeInPlace(*again.file, "in place");
  again.file.reset();
  EXPECT_EQ(readFile(name), "in place");
  std::size_t files = 0;
  std::string names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names += entry.path().filename().string() + " ";
    ++files;
  }
  EXPECT_EQ(files, 2u) << "the file and its backup, no temporary file: " << names;
}

TEST_F(WindowsFileStore, CreatesOnlyWhatIsAbsent) {
  OpenAttempt absent = store.open(name);
  EXPECT_EQ(absent.status, OpenStatus::Failed);
  EXPECT_EQ(absent.fault, FileFault::Absent);
  EXPECT_FALSE(absent.fileExists);
  // The answer tells whether the file was made: true for the free name, then false with the first
  // content left as it was.
  EXPECT_TRUE(store.createAbsent(name, "created"));
  EXPECT_FALSE(store.createAbsent(name, "again")) << "a file at the name stays";
  EXPECT_EQ(readFile(name), "created");
  // Three opens that fail for different reasons, each with its own fault: a folder that does not
  // exist, a folder given as the file, and a device name.
  EXPECT_EQ(store.open((dir / "NO\\X.ENV").string()).fault, FileFault::MissingDirectory);
  EXPECT_EQ(store.open(dir.path().string()).fault, FileFault::IsDirectory);
  EXPECT_EQ(store.open("NUL").fault, FileFault::DeviceName);
}

TEST_F(WindowsFileStore, AReadOnlyFileFailsWith75BeforeAnythingIsWritten) {
  OpenAttempt opened = openWith("kept");
  ASSERT_TRUE(opened.file);
  // Set only after the open has succeeded, so beginWrite is the first step that can meet the
  // attribute.
  ASSERT_TRUE(SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(rewriteNumber([&] { (void)store.beginWrite(*opened.file); }), kErrPathAccess);
  opened.file.reset();
  EXPECT_EQ(readFile(name), "kept");
  // Windows does not delete a read-only file, so the attribute is taken off again before the
  // folder is cleared.
  SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsFileStore, IdentityChangesWithTheContent) {
  writeFile(name, "one");
  auto before = store.identityOf(name);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->size, 3u);
  writeFile(name, "three");
  auto after = store.identityOf(name);
  ASSERT_TRUE(after.has_value());
  // Two separate questions: sameFile still holds after the content is overwritten, while the whole
  // identity differs, here at least by the size going from 3 to 5. A missing file gives no
  // identity instead of an error.
  EXPECT_TRUE(after->sameFile(*before));
  EXPECT_NE(*after, *before);
  EXPECT_FALSE(store.identityOf((dir / "NONE").string()).has_value());
}

// The names in the test's folder.
std::set<std::string> namesIn(const std::filesystem::path& dir) {
  // The set makes the order of the listing irrelevant, and its comparison minds upper and lower
  // case even where the folder does not, so a changed spelling of a name is noticed.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The file opened for reading with every sharing mode, as the store opens it.
HANDLE openShared(const std::wstring& path) {
  // Delete sharing is what allows the file to be renamed while this handle is open; the test that
  // moves the old file aside depends on it.
  return CreateFileW(path.c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Another open of the file without delete sharing, as an editor, an indexer or
// a virus scanner holds it: the replacement is refused while it is open.
HANDLE holdWithoutDeleteSharing(const std::string& path) {
  // Write sharing is granted, so the content can still be changed through another handle; only
  // renaming or deleting the file is blocked. That difference is what makes the write in place
  // possible.
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(WindowsFileStore, KeepsTheNameAsTheFolderSpellsIt) {
  const std::string lower = (dir / "daily.env").string();
  writeFile(lower, "old\n");
  // The run's words are upper-cased: it opens DAILY.ENV.
  OpenAttempt opened = store.open(name);
  ASSERT_EQ(opened.status, OpenStatus::Opened);
  ASSERT_EQ(store.beginWrite(*opened.file), 1u);
  // Called with the upper-case name, yet both the file and its backup must come out in the
  // folder's lower-case spelling.
  EXPECT_EQ(store.replace(*opened.file, name, ReplaceTarget::Backup, "old\n"), Replaced::Done);
  EXPECT_EQ(store.replace(*opened.file, name, ReplaceTarget::File, "new\r\n"), Replaced::Done);
  opened.file.reset();
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"daily.env", "daily.env.bak"}));
  EXPECT_EQ(readFile(lower), "new\r\n");
  EXPECT_EQ(readFile(lower + ".bak"), "old\n");
}

// The name swapped for another file between the lock and the write: the
// store finds it changed at every step (to be read again) and puts nothing
// there. (On Windows the locked file opened again is that file under its new
// name; Wine opens the name again, which the store finds to be another file.)
TEST_F(WindowsFileStore, WritesNothingToWhatTheNameNamesAfterASwap) {
  OpenAttempt opened = openWith("locked\r\n");
  ASSERT_TRUE(opened.file);
  const std::string moved = (dir / "MOVED.ENV").string();
  // The rename succeeds although the store has the file open and locked, so a name can come to
  // mean another file during a run.
  ASSERT_TRUE(MoveFileExA(name.c_str(), moved.c_str(), 0)) << GetLastError();
  writeFile(name, "victim\r\n");
  EXPECT_EQ(store.beginWrite(*opened.file), 0u) << "a change made meanwhile";
  EXPECT_EQ(store.replace(*opened.file, name, ReplaceTarget::File, "new\r\n"), Replaced::Changed);
  EXPECT_EQ(readFile(name), "victim\r\n");
  const bool inPlace = store.writeInPlaceFrom(*opened.file, {"in place\r\n", 0, 0});
  EXPECT_EQ(readFile(name), "victim\r\n");
  // Either answer of writeInPlaceFrom is accepted, but it must match the disk: true means the
  // bytes reached the moved file, false that it was left alone. The file now at the name stays
  // untouched in both cases.
  EXPECT_EQ(readFile(moved), inPlace ? "in place\r\n" : "locked\r\n");
  opened.file.reset();
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"DAILY.ENV", "MOVED.ENV"}));
}

TEST_F(WindowsFileStore, AFileHeldWithoutDeleteSharingIsWrittenInPlace) {
  OpenAttempt opened = openWith("old\r\n");
  ASSERT_TRUE(opened.file);
  HANDLE holder = holdWithoutDeleteSharing(name);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  ASSERT_EQ(store.beginWrite(*opened.file), 1u);
  // NotKept is no error: replace gives up without writing the content, and the caller has to
  // follow with writeInPlace, as below.
  EXPECT_EQ(store.replace(*opened.file, name, ReplaceTarget::File, "new\r\n"), Replaced::NotKept)
      << "refused for a second, then left to the write in place";
  store.writeInPlace(*opened.file, "new\r\n");
  CloseHandle(holder);
  opened.file.reset();
  EXPECT_EQ(readFile(name), "new\r\n");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"DAILY.ENV"}) << "no temporary file left";
}

TEST_F(WindowsFileStore, AHolderThatLetsGoWithinTheSecondSeesTheFileReplaced) {
  OpenAttempt opened = openWith("old\r\n");
  ASSERT_TRUE(opened.file);
  HANDLE holder = holdWithoutDeleteSharing(name);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  ASSERT_EQ(store.beginWrite(*opened.file), 1u);
  // Lets go after 300 ms, well within the second of tries 50 ms apart, so about six tries are
  // refused before one can succeed.
  std::thread lettingGo([holder] {
    Sleep(300);
    CloseHandle(holder);
  });
  const Replaced replaced = store.replace(*opened.file, name, ReplaceTarget::File, "new\r\n");
  // Joined before the result is checked: destroying a thread that was not joined ends the whole
  // program.
  lettingGo.join();
  EXPECT_EQ(replaced, Replaced::Done);
  opened.file.reset();
  EXPECT_EQ(readFile(name), "new\r\n");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"DAILY.ENV"}) << "no temporary file left";
}

TEST_F(WindowsFileStore, AFileHeldWithoutWriteSharingEitherFailsWith70AndStays) {
  OpenAttempt opened = openWith("old\r\n");
  ASSERT_TRUE(opened.file);
  HANDLE holder = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // beginWrite still answers 1 with the holder present, so the refusal only comes out in the steps
  // that follow.
  ASSERT_EQ(store.beginWrite(*opened.file), 1u);
  // Follows the caller's order, replacement first and the write in place only on NotKept. The
  // holder shares reading alone, so neither way can succeed, and whichever step raises the error
  // must give the same number.
  EXPECT_EQ(rewriteNumber([&] {
              if (store.replace(*opened.file, name, ReplaceTarget::File, "new\r\n") ==
                  Replaced::NotKept) {
                store.writeInPlace(*opened.file, "new\r\n");
              }
            }),
            kErrWriteProtected);
  CloseHandle(holder);
  opened.file.reset();
  EXPECT_EQ(readFile(name), "old\r\n");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"DAILY.ENV"}) << "no temporary file left";
}

// ReplaceFileW's failure midway (1177): the old file moved aside, the new one
// still under its temporary name.
TEST_F(WindowsFileStore, AfterTheOldFileWasMovedAsideItIsPutBackAndTheRewriteFailsWith70) {
  writeFile(name, "old\r\n");
  const std::wstring target = (dir / "DAILY.ENV").wstring();
  HANDLE locked = openShared(target);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  const std::wstring replacement = (dir / "NEW.TMP").wstring();
  writeFile(dir / "NEW.TMP", "new\r\n");
  std::wstring asideUsed;
  // Does the first half of a replacement for real, moving the old file aside, and then reports
  // 1177 with the new file still at NEW.TMP. If the move itself fails, its own error is returned,
  // so the test cannot pass by mistaking that for the midway state.
  const ReplaceCall movedAsideOnly = [&](const std::wstring& t, const std::wstring&,
                                         const std::wstring& aside) -> unsigned long {
    asideUsed = aside;
    if (!MoveFileExW(t.c_str(), aside.c_str(), 0)) return GetLastError();
    return ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
  };
  EXPECT_EQ(rewriteNumber(
                [&] { (void)replaceKeepingTheName(target, replacement, locked, movedAsideOnly); }),
            kErrWriteProtected);
  CloseHandle(locked);
  EXPECT_EQ(std::filesystem::path(asideUsed).parent_path(), dir.path()) << "in the same folder";
  EXPECT_EQ(readFile(name), "old\r\n") << "the old file back under its name";
  // The name used for moving aside is gone again, while NEW.TMP remains: replaceKeepingTheName
  // does not delete the replacement when it fails.
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"DAILY.ENV", "NEW.TMP"}));
}

TEST(ReplaceKeepingTheName, TriesARefusalForHoldingAgainAndNothingElse) {
  TempDir dir;
  const auto target = dir / "DAILY.ENV";
  writeFile(target, "x");
  HANDLE locked = openShared(target.wstring());
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  struct Case {
    unsigned long error;
    bool retried;
  };
  for (const Case c :
       {Case{ERROR_SHARING_VIOLATION, true}, Case{ERROR_ACCESS_DENIED, true},
        Case{ERROR_UNABLE_TO_REMOVE_REPLACED, true}, Case{ERROR_UNABLE_TO_MOVE_REPLACEMENT, false},
        Case{ERROR_FILE_NOT_FOUND, false}, Case{ERROR_DISK_FULL, false}}) {
    int calls = 0;
    const unsigned long error =
        replaceKeepingTheName(target.wstring(), (dir / "NEW").wstring(), locked,
                              [&](const std::wstring&, const std::wstring&, const std::wstring&) {
                                // Refuses the first two calls and succeeds on the third. A retried
                                // error therefore ends in 0 after 3 calls, with two waits of 50
                                // ms, and any other error comes back after 1 call.
                                return ++calls < 3 ? c.error : 0ul;
                              });
    EXPECT_EQ(error, c.retried ? 0ul : c.error) << c.error;
    EXPECT_EQ(calls, c.retried ? 3 : 1) << c.error;
  }
  CloseHandle(locked);
}

TEST(WriteOverKeepingOld, AFailureOnceTheWritingBeganWritesTheOldBytesBack) {
  TempDir dir;
  const auto file = dir / "DAILY.ENV";
  writeFile(file, "2024-03-04\r\n07\r\n*,ECHO x\r\n");
  // Opened for reading too, since the old bytes must be read before they can be put back. Nothing
  // is shared, so the handle has to be closed before readFile looks at the result.
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int flushes = 0;
  // Fails the first flush, when the new bytes are already written, and sets the last error as
  // FlushFileBuffers would; ERROR_WRITE_FAULT is what becomes kErrDeviceFault. Later flushes are
  // genuine.
  const FlushCall failingOnce = [&](void* handle) {
    if (++flushes == 1) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    return FlushFileBuffers(handle) != 0;
  };
  EXPECT_EQ(rewriteNumber([&] { writeOverKeepingOld(h, "2024-03-05\r\n07\r\n", failingOnce); }),
            kErrDeviceFault);
  EXPECT_EQ(flushes, 2) << "the old bytes flushed too";
  CloseHandle(h);
  // The old text has 26 bytes and the new one 16, so the last line returns only if the old bytes
  // are written back in full, beyond the point where the file was cut.
  EXPECT_EQ(readFile(file), "2024-03-04\r\n07\r\n*,ECHO x\r\n");
}

}  // namespace
}  // namespace oblimaru
