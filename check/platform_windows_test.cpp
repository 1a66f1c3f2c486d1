// oblimaru-check's Windows side: who an access list lets change the file,
// the file read beside a run that holds its lock, and the name as the run's
// command line reads it.
#include "check/platform_windows.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <vector>

#include "check/platform.h"
#include "tests/support/blackbox.h"

namespace oblimaru::check {
namespace {

// An access list built from (allow?, SID, rights, flags) rows, in order.
struct AceRow {
  bool allow;
  const char* sid;
  ACCESS_MASK rights;
  // Zero makes the entry apply to the object itself and pass to no child; the inherit-only row
  // sets this to test the skipped case.
  BYTE flags = 0;
};
// Lays the list out in memory it owns. Each Add call appends at the end and does not sort denials
// first, so the rows' order is the order groupAccess walks; the case of a denial after its grant
// depends on that.
class TestAcl {
 public:
  explicit TestAcl(const std::vector<AceRow>& rows) : buffer_(4096) {
    acl_ = reinterpret_cast<ACL*>(buffer_.data());
    InitializeAcl(acl_, static_cast<DWORD>(buffer_.size()), ACL_REVISION);
    for (const AceRow& row : rows) {
      PSID sid = nullptr;
      // The SID is allocated by this call and copied into the entry by the Add call, so it can be
      // released with LocalFree at the end of each pass.
      ConvertStringSidToSidA(row.sid, &sid);
      if (row.allow) {
        AddAccessAllowedAceEx(acl_, ACL_REVISION, row.flags, row.rights, sid);
      } else {
        AddAccessDeniedAceEx(acl_, ACL_REVISION, row.flags, row.rights, sid);
      }
      LocalFree(sid);
    }
  }
  // The pointer leads into buffer_, so the TestAcl must outlive its use.
  const ACL* get() const { return acl_; }

 private:
  std::vector<unsigned char> buffer_;
  ACL* acl_;
};

// A group missing from the result is a test failure, not just zero rights; otherwise the cases
// expecting no write access would pass on an empty answer.
ACCESS_MASK rightsOf(const ACL* acl, const std::string& group) {
  for (const GroupAccess& g : groupAccess(acl)) {
    if (g.name == group) return g.rights;
  }
  ADD_FAILURE() << "no group " << group;
  return 0;
}

TEST(CheckWindowsAccess, GroupsGetWhatTheListAllowsLessWhatItDeniedBefore) {
  const char* everyone = "S-1-1-0";
  const char* users = "S-1-5-32-545";
  const char* self = "S-1-5-21-1-2-3-1001";  // a user: not one of the groups
  struct Case {
    std::vector<AceRow> rows;
    std::string group;
    bool writes;
    const char* what;
  } cases[] = {
      {{{true, self, FILE_ALL_ACCESS}, {true, users, FILE_GENERIC_READ}},
       "Users",
       false,
       "the owner's full control, the users' reading"},
      {{{true, everyone, GENERIC_WRITE}}, "Everyone", true, "generic write is mapped"},
      {{{true, users, FILE_APPEND_DATA}}, "Users", true, "appending is writing"},
      {{{true, users, WRITE_DAC}}, "Users", true, "whoever sets the list may give themselves more"},
      {{{false, everyone, FILE_WRITE_DATA | FILE_APPEND_DATA}, {true, users, FILE_GENERIC_WRITE}},
       "Users",
       false,
       "a denial for Everyone, before the grant, holds for every group"},
      {{{true, users, FILE_WRITE_DATA}, {false, users, FILE_WRITE_DATA}},
       "Users",
       true,
       "a denial after the grant comes too late"},
      {{{true, users, FILE_GENERIC_WRITE, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE}},
       "Users",
       false,
       "an inherit-only entry is for the children"},
      {{{true, self, FILE_GENERIC_WRITE}},
       "Everyone",
       false,
       "a single user is none of the groups"},
  };
  for (const Case& c : cases) {
    const TestAcl acl(c.rows);
    // One surviving bit of the mask counts as writing. In the Everyone denial case,
    // FILE_GENERIC_WRITE loses its data and append bits; what is left, such as
    // FILE_WRITE_ATTRIBUTES, lies outside the mask, so the result is false.
    EXPECT_EQ((rightsOf(acl.get(), c.group) & kFileWriteRights) != 0, c.writes) << c.what;
  }
  EXPECT_EQ(rightsOf(nullptr, "Everyone"), static_cast<ACCESS_MASK>(FILE_ALL_ACCESS))
      << "no list at all lets everyone do anything";
  // FILE_ADD_FILE and FILE_ADD_SUBDIRECTORY have the same bit values as FILE_WRITE_DATA and
  // FILE_APPEND_DATA. Tested with kFileWriteRights this entry would count as writing, which is why
  // folders have their own mask.
  const TestAcl folder({{true, "S-1-5-11", FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY}});
  EXPECT_EQ(rightsOf(folder.get(), "Authenticated Users") & kFolderWriteRights, 0u)
      << "making new entries in a folder changes none of those on the path";
}

TEST(CheckWindowsFile, IsReadBesideARunThatHoldsItsLockAndLeavesTheLockHeld) {
  test::TempDir dir;
  const std::string path = (dir / "daily.env").string();
  test::writeFile(dir / "daily.env", "1995-03-04\r\n07\r\n*,x\r\n");
  // The run's lock: one byte at 2^62, taken by another handle.
  HANDLE run = CreateFileA(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(run, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  // The high half counts in units of 2^32, and 0x40000000 is 2^30, which gives 2^62. That is far
  // past the file's few bytes, so the lock does not overlap the data being read.
  at.OffsetHigh = 0x40000000;
  ASSERT_TRUE(LockFileEx(run, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  const FileBytes read = readWholeFile(path);
  ASSERT_TRUE(read.bytes.has_value()) << read.reason;
  EXPECT_EQ(*read.bytes, "1995-03-04\r\n07\r\n*,x\r\n");
  EXPECT_FALSE(factsOf(path).lockHolder.has_value()) << "a byte-range lock is not looked at";
  // Unlocking succeeds only while this handle still holds exactly this range, so offset and length
  // must repeat those of LockFileEx.
  EXPECT_TRUE(UnlockFileEx(run, 0, 1, 0, &at)) << "the run's lock is still its own";
  CloseHandle(run);
}

TEST(CheckWindowsFile, FailuresGiveTheRunsReadingNumbers) {
  test::TempDir dir;
  struct Case {
    std::string name;
    int number;
    // True for just the first row: the missing folder also leaves no file, yet must not be
    // reported as absent.
    bool absent;
    const char* what;
  } cases[] = {
      {(dir / "none.env").string(), 53, true, "absent in an existing folder: a run creates it"},
      {(dir / "no" / "none.env").string(), 76, false, "a missing folder"},
      {dir.path().string(), 75, false, "a folder"},
      {"NUL", 68, false, "a Windows device name"},
      {"a*.env", 64, false, "a wildcard"},
  };
  for (const Case& c : cases) {
    const FileBytes read = readWholeFile(c.name);
    EXPECT_FALSE(read.bytes.has_value()) << c.what;
    EXPECT_EQ(read.errorNumber, c.number) << c.what;
    EXPECT_EQ(read.absent, c.absent) << c.what;
    EXPECT_FALSE(read.reason.empty()) << c.what;
  }
}

// The first name is cut at its hyphen and upper-cased, giving DAILY; the second has no hyphen and
// yields no value. In the third, the three UTF-8 bytes of each character become two, 93 FA and 8B
// 4C.
TEST(CheckWindowsFile, TheNameIsReadAsTheRunsCommandLineReadsIt) {
  EXPECT_EQ(factsOf("daily-env.txt").nameAsRead, std::optional<Bytes>("DAILY"));
  EXPECT_FALSE(factsOf("daily.env").nameAsRead.has_value());
  // UTF-8 in, code page 932 to the reader: 日記-a.env is read up to the -.
  EXPECT_EQ(factsOf("\xE6\x97\xA5\xE8\xA8\x98-a.env").nameAsRead,
            std::optional<Bytes>("\x93\xFA\x8B\x4C"));
}

}  // namespace
}  // namespace oblimaru::check
