// The rewrite on a hostile machine: each of its calls made to fail, through
// the fault shim, with each error a disk can give. The run reports the failure
// with the right message, and the old file survives: whole on the rename path,
// never empty on the in-place path. A real full file system too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/blackbox.h"
#include "tests/support/fault_shim.h"

namespace oblimaru::test {
namespace {

namespace fs = std::filesystem;

struct Fault {
  const char* errnoName;
  const char* message;  // the fatal report's line, UTF-8
};

// The rewrite's own table: no space 61, an I/O error 25, a read-only file
// system 70, permission refused 75.
const Fault kFaults[] = {
    {"ENOSPC", "ディスクに書き込むスペースがありません(ERR=61)"},
    {"EIO", "デバイスが異常です(ERR=25)"},
    {"EROFS", "ファイル･ディスクが書き込み禁止です(ERR=70)"},
    {"EACCES", "パス名が不適切です(ERR=75)"},
};

// copy: the rest streamed from the locked file into the temporary one.
const char* const kSteps[] = {"create", "write", "copy", "sync", "close", "rename"};
const char* const kModes[] = {"LJ", "LS"};

// Every report message of the rewrite's table; a run that succeeds shows none.
bool showsAnyReport(const std::string& out) { return out.find("(ERR=") != std::string::npos; }

// The number, among the calls of its kind, of the rewrite's first call of
// kind op on its temporary file (for rename: the rename onto the file).
std::optional<long> onTemporary(const std::vector<FaultEvent>& events, const std::string& op,
                                const ShimDay& day) {
  for (const FaultEvent& e : events) {
    if (e.op != op) continue;
    if (op == "rename") {
      if (e.path2 == day.file.string()) return e.n;
    } else if (e.path != day.file.string() && e.path != day.work.string()) {
      return e.n;
    }
  }
  return std::nullopt;
}

bool ruleHit(const std::vector<FaultEvent>& events, const std::string& action) {
  for (const FaultEvent& e : events) {
    if (e.action == action) return true;
  }
  return false;
}

// A clean run that records the day, then yesterday's file put back: the calls
// it made, to aim a fault at, and the content it wrote.
struct DryRun {
  std::vector<FaultEvent> events;
  std::string written;
};

DryRun dryRun(ShimDay& day, const std::string& mode, bool asNobody = false) {
  const std::string old = readFile(day.file);
  RunResult r = day.run(mode, "", asNobody);
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_FALSE(showsAnyReport(r.out)) << r.out;
  DryRun dry{day.events(), readFile(day.file)};
  EXPECT_EQ(dry.written.substr(0, 12), std::string(ShimDay::kDate) + "\r\n") << r.err;
  // Back to yesterday, through the same inode, owner and links.
  writeFile(day.file, old);
  fs::remove(day.calls);
  return dry;
}

// The file the rewrite replaces: yesterday's as the program wrote it, or one
// whose first field ran past its ten bytes, so that the rewrite first keeps
// it as NAME.bak (through a temporary file and a rename of its own).
enum class Fixture { Plain, WithBackup };

constexpr const char* kBackupName = "daily.env.bak";

std::string contentOf(Fixture fixture) {
  std::string text = ShimDay::yesterdaysFile();
  if (fixture == Fixture::WithBackup) text.insert(10, " (edited by hand)");
  return text;
}

// step, fault, mode, fixture
using RenameCell = std::tuple<const char*, Fault, const char*, Fixture>;

class RenamePathFault : public ::testing::TestWithParam<RenameCell> {};

TEST_P(RenamePathFault, IsReportedAndLeavesTheOldFileWholeAndNoTemporary) {
  const auto& [step, fault, mode, fixture] = GetParam();
  ShimDay day(contentOf(fixture));
  const std::string old = readFile(day.file);
  DryRun dry = dryRun(day, mode);
  if (fixture == Fixture::WithBackup) {
    ASSERT_TRUE(fs::exists(day.work / kBackupName)) << "no backup kept";
    fs::remove(day.work / kBackupName);
  }
  // With a backup, the first temporary file is the backup's.
  std::optional<long> n = onTemporary(dry.events, step, day);
  ASSERT_TRUE(n) << "the rewrite makes no " << step << " call on a temporary file";

  RunResult r = day.run(mode, std::string(step) + ":" + std::to_string(*n) + ":" + fault.errnoName);
  ASSERT_TRUE(ruleHit(day.events(), fault.errnoName));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(day.strays({kBackupName}), std::vector<std::string>{}) << "temporary files left behind";
  if (fs::exists(day.work / kBackupName)) {
    EXPECT_TRUE(readFile(day.work / kBackupName) == old) << "a backup that is not the old file";
  }
  const bool refused = std::string(fault.errnoName) == "EACCES";
  if (refused && ((std::string(step) == "create" && fixture == Fixture::Plain) ||
                  std::string(step) == "rename")) {
    // A directory that refuses new files, or the rename onto the file, is
    // the case where the rewrite goes in place instead: then the day is
    // recorded, in the same file.
    EXPECT_FALSE(showsAnyReport(r.out)) << r.out;
    EXPECT_TRUE(readFile(day.file) == dry.written);
    return;
  }
  EXPECT_NE(r.out.find(sjis(fault.message)), std::string::npos) << r.out;
  EXPECT_TRUE(readFile(day.file) == old) << "the old file is not whole";
  // The report ends the run: in the record-first mode no command ran.
  EXPECT_EQ(day.commandsRun(), std::string(mode) == "LJ" ? 1 : 0);
}

std::string cellName(const ::testing::TestParamInfo<RenameCell>& info) {
  const auto& [step, fault, mode, fixture] = info.param;
  return std::string(step) + "_" + fault.errnoName + "_" + mode +
         (fixture == Fixture::WithBackup ? "_WithBackup" : "");
}

INSTANTIATE_TEST_SUITE_P(Table, RenamePathFault,
                         ::testing::Combine(::testing::ValuesIn(kSteps),
                                            ::testing::ValuesIn(kFaults),
                                            ::testing::ValuesIn(kModes),
                                            ::testing::Values(Fixture::Plain, Fixture::WithBackup)),
                         cellName);

// Failures outside the four of the table, and interruptions a careful writer
// rides out: each with the number it must report, or none.
struct OtherFault {
  const char* step;
  const char* action;
  const char* message;  // nullptr: the rewrite must succeed
  const char* note;
};

const OtherFault kOtherFaults[] = {
    {"create", "EDQUOT", "ディスクに書き込むスペースがありません(ERR=61)", "quota at create"},
    {"write", "EDQUOT", "ディスクに書き込むスペースがありません(ERR=61)", "quota at write"},
    {"close", "EDQUOT", "ディスクに書き込むスペースがありません(ERR=61)", "quota at close (NFS)"},
    {"create", "EMFILE", "ファイルが多すぎます(ERR=67)", "too many open files"},
    {"create", "ENFILE", "ファイルが多すぎます(ERR=67)", "the system's table is full"},
    {"create", "ENOENT", "パス名が見つかりません(ERR=76)", "the directory went away"},
    {"write", "ENXIO", "ディスクが準備されていません(ERR=71)", "the device is gone"},
    {"rename", "EXDEV", "パス名が不適切です(ERR=75)", "any other failure"},
    {"write", "EFBIG", "パス名が不適切です(ERR=75)", "any other failure"},
    {"rename", "ENOSPC", "ディスクに書き込むスペースがありません(ERR=61)", "no space at rename"},
    {"rename", "EBUSY", "パス名が不適切です(ERR=75)", "any other failure"},
    {"create", "ENXIO", "ディスクが準備されていません(ERR=71)", "the device is gone at create"},
    {"sync", "ENOSPC", "ディスクに書き込むスペースがありません(ERR=61)", "no space at sync"},
    {"close", "EIO", "デバイスが異常です(ERR=25)", "an I/O error at close"},
    {"copy", "ENOSPC", "ディスクに書き込むスペースがありません(ERR=61)", "no space in the copy"},
    {"copy", "EXDEV", nullptr, "a copy the kernel cannot make goes through read and write"},
    {"copy", "EINVAL", nullptr, "a file system that cannot copy: read and write"},
    {"write", "EINTR", nullptr, "an interrupted write is retried"},
    {"write", "SHORT", nullptr, "a short write is continued"},
    {"sync", "EINTR", nullptr, "an interrupted sync is retried"},
};

class RenamePathOtherFault : public ::testing::TestWithParam<OtherFault> {};

TEST_P(RenamePathOtherFault, IsReportedWithItsNumberOrRiddenOut) {
  const OtherFault& c = GetParam();
  ShimDay day(ShimDay::yesterdaysFile());
  const std::string old = readFile(day.file);
  DryRun dry = dryRun(day, "LS");
  std::optional<long> n = onTemporary(dry.events, c.step, day);
  ASSERT_TRUE(n) << "the rewrite makes no " << c.step << " call on a temporary file";

  RunResult r = day.run("LS", std::string(c.step) + ":" + std::to_string(*n) + ":" + c.action);
  ASSERT_TRUE(ruleHit(day.events(), c.action)) << c.note;
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(day.strays(), std::vector<std::string>{}) << c.note;
  if (c.message == nullptr) {
    EXPECT_FALSE(showsAnyReport(r.out)) << c.note << "\n" << r.out;
    EXPECT_TRUE(readFile(day.file) == dry.written) << c.note;
    EXPECT_EQ(day.commandsRun(), 1);
  } else {
    EXPECT_NE(r.out.find(sjis(c.message)), std::string::npos) << c.note << "\n" << r.out;
    EXPECT_TRUE(readFile(day.file) == old) << c.note;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, RenamePathOtherFault, ::testing::ValuesIn(kOtherFaults),
                         [](const auto& row) {
                           return std::string(row.param.step) + "_" + row.param.action;
                         });

// The directory's sync after the rename: the file is already in place, so its
// failure is no failure of the rewrite.
using DirSyncCell = std::tuple<Fault, const char*>;

class DirectorySyncFault : public ::testing::TestWithParam<DirSyncCell> {};

TEST_P(DirectorySyncFault, IsNotAFailure) {
  const auto& [fault, mode] = GetParam();
  ShimDay day(ShimDay::yesterdaysFile());
  DryRun dry = dryRun(day, mode);
  long dirSyncs = countOf(dry.events, "dirsync");
  ASSERT_GT(dirSyncs, 0) << "the rewrite never syncs the directory after the rename";

  RunResult r = day.run(mode, std::string("dirsync:1+:") + fault.errnoName);
  ASSERT_TRUE(ruleHit(day.events(), fault.errnoName));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_FALSE(showsAnyReport(r.out)) << r.out;
  EXPECT_TRUE(readFile(day.file) == dry.written);
  EXPECT_EQ(day.strays(), std::vector<std::string>{});
  EXPECT_EQ(day.commandsRun(), 1);
}

std::string dirSyncName(const ::testing::TestParamInfo<DirSyncCell>& info) {
  return std::string(std::get<0>(info.param).errnoName) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Table, DirectorySyncFault,
                         ::testing::Combine(::testing::ValuesIn(kFaults),
                                            ::testing::ValuesIn(kModes)),
                         dirSyncName);

// The in-place path: a file the rename cannot keep as it is.
enum class InPlace {
  HardLinks,       // a second name links the same file
  RefusingFolder,  // the directory refuses new files, the file is writable (run as nobody)
};

constexpr const char* kLinkName = "daily-link.env";

void prepare(ShimDay& day, InPlace kind) {
  if (kind == InPlace::HardLinks) {
    fs::create_hard_link(day.file, day.work / kLinkName);
  } else {
    ASSERT_EQ(::chown(day.file.c_str(), 65534, 65534), 0) << std::strerror(errno);
    fs::permissions(day.work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  }
}

// The number, among the calls of its kind, of the in-place rewrite's call of
// kind op on the file itself: the open for writing just before the first
// write, the first write, truncate and sync, the close after the first write.
std::optional<long> onTheFile(const std::vector<FaultEvent>& events, const std::string& op,
                              const ShimDay& day) {
  const std::string file = day.file.string();
  long firstWrite = -1;
  for (const FaultEvent& e : events) {
    if (e.op == "write" && e.path == file) {
      firstWrite = e.seq;
      break;
    }
  }
  if (firstWrite < 0) return std::nullopt;
  std::optional<long> found;
  bool firstOpen = true;
  for (const FaultEvent& e : events) {
    if (e.op != op || e.path != file) continue;
    if (op == "open") {
      // The reading's own open is not the rewrite's.
      if (!firstOpen && e.seq < firstWrite) found = e.n;
      firstOpen = false;
    } else if (op == "close") {
      if (e.seq > firstWrite) return e.n;
    } else {
      return e.n;
    }
  }
  return found;
}

// The old file's head: as the program wrote it, the new head has its length
// and is written alone; with a short date on line 1 (as written by hand, but
// no backup needed) the new head is longer and the whole file is rewritten,
// then cut to its length.
enum class Head { SameLength, OtherLength };

std::string contentOf(Head head) {
  std::string text = ShimDay::yesterdaysFile();
  if (head == Head::OtherLength) text.replace(0, 10, "1995-3-4");
  return text;
}

const char* const kInPlaceSteps[] = {"open", "write", "truncate", "sync", "close"};
const InPlace kInPlaceKinds[] = {InPlace::HardLinks, InPlace::RefusingFolder};

using InPlaceCell = std::tuple<InPlace, Head, const char*, Fault, const char*>;

class InPlaceFault : public ::testing::TestWithParam<InPlaceCell> {};

// A failure of the in-place rewrite is reported, and once the writing began
// the old bytes are written back: the file says what the error says, so in
// either mode the next run still finds the day not recorded and does it.
TEST_P(InPlaceFault, IsReportedAndLeavesTheOldBytes) {
  const auto& [kind, head, step, fault, mode] = GetParam();
  const bool asNobody = kind == InPlace::RefusingFolder;
  ShimDay day(contentOf(head));
  prepare(day, kind);
  const std::string old = readFile(day.file);
  struct stat before {};
  ASSERT_EQ(::stat(day.file.c_str(), &before), 0);
  DryRun dry = dryRun(day, mode, asNobody);
  // The clean run went in place: same inode, links and owner.
  struct stat after {};
  ASSERT_EQ(::stat(day.file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "not rewritten in place";
  EXPECT_EQ(after.st_nlink, before.st_nlink);
  EXPECT_EQ(after.st_uid, before.st_uid);
  std::optional<long> n = onTheFile(dry.events, step, day);
  ASSERT_TRUE(n) << "the in-place rewrite makes no " << step << " call on the file";

  RunResult r =
      day.run(mode, std::string(step) + ":" + std::to_string(*n) + ":" + fault.errnoName, asNobody);
  ASSERT_TRUE(ruleHit(day.events(), fault.errnoName));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_NE(r.out.find(sjis(fault.message)), std::string::npos) << r.out;
  EXPECT_TRUE(readFile(day.file) == old) << "the old bytes were not written back";
  EXPECT_EQ(linkCount(day.file), static_cast<long>(before.st_nlink));
  EXPECT_EQ(day.strays({kLinkName}), std::vector<std::string>{});
  const long commands = std::string(mode) == "LJ" ? 1 : 0;
  EXPECT_EQ(day.commandsRun(), commands);

  // The day was not recorded, so the next run does it (LS no longer loses it).
  RunResult next = day.run(mode, "", asNobody);
  EXPECT_EQ(next.exitStatus, 0);
  EXPECT_FALSE(showsAnyReport(next.out)) << next.out;
  EXPECT_TRUE(readFile(day.file) == dry.written);
  EXPECT_EQ(day.commandsRun(), commands + 1);
}

std::string inPlaceName(const ::testing::TestParamInfo<InPlaceCell>& info) {
  const auto& [kind, head, step, fault, mode] = info.param;
  return std::string(kind == InPlace::HardLinks ? "HardLinks" : "RefusingFolder") +
         (head == Head::SameLength ? "_SameHead_" : "_OtherHead_") + step + "_" + fault.errnoName +
         "_" + mode;
}

// Every kind, head, step, fault and mode, but the cut of a same-length head:
// that head is written alone, with no cut to fail.
std::vector<InPlaceCell> inPlaceCells() {
  std::vector<InPlaceCell> cells;
  for (const InPlace kind : kInPlaceKinds) {
    for (const Head head : {Head::SameLength, Head::OtherLength}) {
      for (const char* step : kInPlaceSteps) {
        if (head == Head::SameLength && std::string(step) == "truncate") continue;
        for (const Fault& fault : kFaults) {
          for (const char* mode : kModes) cells.emplace_back(kind, head, step, fault, mode);
        }
      }
    }
  }
  return cells;
}

INSTANTIATE_TEST_SUITE_P(Table, InPlaceFault, ::testing::ValuesIn(inPlaceCells()), inPlaceName);

// A call that gives the new file what the old one is, failing: the rename
// cannot keep the file, so it is rewritten in place, and the day recorded.
struct KeptInPlace {
  const char* step;
  const char* action;
  const char* note;
};

const KeptInPlace kKeptInPlace[] = {
    {"chown", "EINVAL", "an owner not mapped into this user namespace"},
    {"chown", "EPERM", "an owner the process may not give"},
    {"xattr", "EOPNOTSUPP", "an access list or attribute the new file cannot take"},
    {"xattr", "EPERM", "an attribute the process may not set"},
    {"ioctl", "EPERM", "inode flags the new file cannot take"},
};

class KeptInPlaceFault : public ::testing::TestWithParam<KeptInPlace> {};

TEST_P(KeptInPlaceFault, RewritesInPlaceAndKeepsEverything) {
  const KeptInPlace& c = GetParam();
  ShimDay day(ShimDay::yesterdaysFile());
  ASSERT_EQ(std::system(("setfacl -m u:nobody:r " + day.file.string() +
                         " && setfattr -n user.note -v kept " + day.file.string() +
                         " && chattr +d " + day.file.string())
                            .c_str()),
            0)
      << "the file system here reports no access lists, attributes or flags";
  DryRun dry = dryRun(day, "LS");
  struct stat before {};
  ASSERT_EQ(::stat(day.file.c_str(), &before), 0);
  // Every call of its kind fails; for ioctl only the last, which sets the
  // flags on the temporary file (those before it read flags).
  std::string at = "1+";
  if (std::string(c.step) == "ioctl") {
    for (const FaultEvent& e : dry.events) {
      if (e.op == "ioctl") at = std::to_string(e.n);
    }
  }
  RunResult r = day.run("LS", std::string(c.step) + ":" + at + ":" + c.action);
  ASSERT_TRUE(ruleHit(day.events(), c.action)) << c.note;
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_FALSE(showsAnyReport(r.out)) << c.note << "\n" << r.out;
  EXPECT_TRUE(readFile(day.file) == dry.written) << c.note;
  struct stat after {};
  ASSERT_EQ(::stat(day.file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << c.note << ": not in place";
  EXPECT_EQ(day.strays(), std::vector<std::string>{}) << c.note;
}

INSTANTIATE_TEST_SUITE_P(Rows, KeptInPlaceFault, ::testing::ValuesIn(kKeptInPlace),
                         [](const auto& row) {
                           return std::string(row.param.step) + "_" + row.param.action;
                         });

// A file the run creates: a failed write or sync creates nothing, and no
// temporary file is left (it has no name until it is whole).
TEST(CreationFault, CreatesNothingAndLeavesNoTemporary) {
  for (const char* rule : {"write:1:ENOSPC", "sync:1:EIO"}) {
    ShimDay day(ShimDay::yesterdaysFile());
    fs::remove(day.file);
    RunResult r = day.run("LS", rule);
    ASSERT_TRUE(ruleHit(day.events(), std::string(rule).substr(std::string(rule).rfind(':') + 1)))
        << rule;
    EXPECT_TRUE(showsAnyReport(r.out)) << rule << "\n" << r.out;
    EXPECT_FALSE(fs::exists(day.file)) << rule;
    EXPECT_EQ(day.strays(), std::vector<std::string>{}) << rule;
  }
}

// A small tmpfs mounted over work/, unmounted when the object goes.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& at, const std::string& options) : at_(at) {
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

// Fills the file system holding dir until it refuses another byte.
void fillBlocks(const fs::path& dir) {
  int fd = ::open((dir / "filler").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, "f", 1) > 0) {
  }
  EXPECT_EQ(errno, ENOSPC);
  ::close(fd);
}

// Uses up the file system's inodes with empty files: space left, no new file.
void fillInodes(const fs::path& dir) {
  for (int i = 0;; ++i) {
    int fd = ::open((dir / ("filler" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) {
      EXPECT_EQ(errno, ENOSPC);
      return;
    }
    ::close(fd);
  }
}

void makeReadOnly(const fs::path& dir) {
  ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
}

// A real file system in the state that makes the rewrite fail.
struct RealState {
  const char* name;
  const char* options;  // of the tmpfs
  void (*prepare)(const fs::path& dir);
  const char* message;
};

const RealState kRealStates[] = {
    {"Full", "size=64k", fillBlocks, "ディスクに書き込むスペースがありません(ERR=61)"},
    {"NoInodes", "size=1m,nr_inodes=16", fillInodes,
     "ディスクに書き込むスペースがありません(ERR=61)"},
    {"ReadOnly", "size=64k", makeReadOnly, "ファイル･ディスクが書き込み禁止です(ERR=70)"},
};

using RealCell = std::tuple<RealState, const char*>;

class RealFileSystem : public ::testing::TestWithParam<RealCell> {};

TEST_P(RealFileSystem, IsReportedAndLeavesTheOldFileWhole) {
  const auto& [state, mode] = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  ShimDay day(ShimDay::yesterdaysFile());
  SmallFileSystem small(day.work, state.options);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.why();
  fs::permissions(day.work, fs::perms::all | fs::perms::sticky_bit);
  const std::string old = ShimDay::yesterdaysFile();
  writeFile(day.file, old);
  std::vector<std::string> fillers;
  state.prepare(day.work);
  for (const auto& e : fs::directory_iterator(day.work)) {
    if (e.path() != day.file) fillers.push_back(e.path().filename().string());
  }

  RunResult r = day.run(mode, "");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_NE(r.out.find(sjis(state.message)), std::string::npos) << r.out;
  EXPECT_TRUE(readFile(day.file) == old) << "the old file is not whole";
  EXPECT_EQ(day.strays(fillers), std::vector<std::string>{});
  EXPECT_EQ(day.commandsRun(), std::string(mode) == "LJ" ? 1 : 0);
}

std::string realName(const ::testing::TestParamInfo<RealCell>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(States, RealFileSystem,
                         ::testing::Combine(::testing::ValuesIn(kRealStates),
                                            ::testing::ValuesIn(kModes)),
                         realName);

// Once the disk has room again, the next run records the day.
TEST(RealFullDisk, TheNextRunWithRoomRecordsTheDay) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  ShimDay day(ShimDay::yesterdaysFile());
  SmallFileSystem small(day.work, "size=64k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.why();
  fs::permissions(day.work, fs::perms::all | fs::perms::sticky_bit);
  writeFile(day.file, ShimDay::yesterdaysFile());
  fillBlocks(day.work);
  RunResult full = day.run("LS", "");
  ASSERT_TRUE(showsAnyReport(full.out));
  fs::remove(day.work / "filler");
  RunResult next = day.run("LS", "");
  EXPECT_FALSE(showsAnyReport(next.out)) << next.out;
  EXPECT_EQ(readFile(day.file).substr(0, 12), std::string(ShimDay::kDate) + "\r\n");
  EXPECT_EQ(day.strays(), std::vector<std::string>{});
}

}  // namespace
}  // namespace oblimaru::test
