// The rewrite policy as tables of cases: on the in-memory store, and the same
// cases on the platform's real store where a case can be made real.
#include "envfile/rewrite_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "envfile/environment_file.h"
#include "envfile/store/preview_store.h"
#include "errortrap/error_number.h"
#include "errortrap/run_error.h"
#include "tests/support/blackbox.h"
#include "tests/support/fake_file_store.h"

namespace oblimaru {
namespace {

namespace fs = std::filesystem;
using test::FakeFileStore;
using Call = FakeFileStore::Call;

constexpr std::string_view kDate = "1995-03-05";

// Version k of the file: its hour text "0k" and a command k bytes longer, so
// that each version differs in size as well as in its times.
Bytes version(int k) {
  return "1995-03-04\r\n0" + std::to_string(k % 10) + "\r\n*,RUN" + Bytes(k, 'x') + "\r\n";
}

// The day recorded in version k.
Bytes recorded(int k) { return Bytes(kDate) + version(k).substr(10); }

const Bytes kCreated = Bytes(kDate) + "\r\n\r\n";

// What a case does to the file while the commands run, and later at each of
// the policy's looks at the name: on the fake or on a real directory.
class World {
 public:
  virtual ~World() = default;
  virtual FileStore& store() = 0;
  virtual Bytes name() = 0;
  virtual void put(const Bytes& bytes) = 0;   // a new file at the name
  virtual void edit(const Bytes& bytes) = 0;  // the same file, new bytes
  virtual void renameOver(const Bytes& bytes) = 0;
  virtual void remove() = 0;
  virtual void makeDirectory() = 0;
  // Another run opens the file now at the name and keeps its lock.
  virtual void holdLock() = 0;
  virtual std::optional<Bytes> read() = 0;
  virtual void setOnLook(std::function<void(int)> hook) = 0;
};

class FakeWorld : public World {
 public:
  FileStore& store() override { return fake; }
  Bytes name() override { return "daily.env"; }
  void put(const Bytes& bytes) override { fake.putFile(name(), bytes); }
  void edit(const Bytes& bytes) override { fake.edit(name(), bytes); }
  void renameOver(const Bytes& bytes) override { fake.putFile(name(), bytes); }
  void remove() override { fake.remove(name()); }
  void makeDirectory() override { fake.putNode(name(), FakeFileStore::Kind::Directory); }
  void holdLock() override { fake.node(name())->heldByOther = true; }
  std::optional<Bytes> read() override {
    const auto node = fake.node(name());
    if (!node || node->kind != FakeFileStore::Kind::File) return std::nullopt;
    return node->bytes;
  }
  void setOnLook(std::function<void(int)> hook) override { fake.onLook = std::move(hook); }

  FakeFileStore fake;
};

class RealWorld : public World {
 public:
  FileStore& store() override { return hooked; }
  Bytes name() override { return (dir / "daily.env").string(); }
  void put(const Bytes& bytes) override { test::writeFile(name(), bytes); }
  void edit(const Bytes& bytes) override { test::writeFile(name(), bytes); }
  void renameOver(const Bytes& bytes) override {
    test::writeFile(dir / "new", bytes);
    test::replaceByRename(dir / "new", name());
  }
  void remove() override { fs::remove(name()); }
  void makeDirectory() override {
    remove();
    fs::create_directory(name());
  }
  void holdLock() override {
    other = std::make_unique<EnvironmentFile>(name());
    ASSERT_TRUE(other->open());
  }
  std::optional<Bytes> read() override {
    if (!fs::is_regular_file(name())) return std::nullopt;
    return test::readFile(name());
  }
  void setOnLook(std::function<void(int)> hook) override { hooked.onLook = std::move(hook); }

  test::TempDir dir;
  test::HookedStore hooked{platformFileStore()};
  std::unique_ptr<EnvironmentFile> other;
};

struct ChangeCase {
  const char* what;
  // Done to the file after the run read version 1 (the first look included).
  std::function<void(World&, int look)> atLook;
  std::optional<Bytes> expected;  // the file afterwards; nullopt: no file
  int error;                      // the rewrite's number, 0 when it succeeded
};

const ChangeCase kChangeCases[] = {
    {"unchanged", [](World&, int) {}, recorded(1), 0},
    {"edited once",
     [](World& w, int look) {
       if (look == 1) w.edit(version(2));
     },
     recorded(2), 0},
    {"edited twice",
     [](World& w, int look) {
       if (look <= 2) w.edit(version(1 + look));
     },
     recorded(3), 0},
    // After eight more readings the last one read is written if it is still
    // as read; one that changed again is given up: nothing is written over
    // the last edit, and the failure is reported.
    {"edited at eight looks",
     [](World& w, int look) {
       if (look <= 8) w.edit(version(1 + look));
     },
     recorded(9), 0},
    {"edited at nine looks: given up",
     [](World& w, int look) {
       if (look <= 9) w.edit(version(1 + look));
     },
     version(10), kErrPathAccess},
    {"replaced by a rename once",
     [](World& w, int look) {
       if (look == 1) w.renameOver(version(2));
     },
     recorded(2), 0},
    {"vanished: created anew",
     [](World& w, int look) {
       if (look == 1) w.remove();
     },
     kCreated, 0},
    {"became a directory: nothing written",
     [](World& w, int look) {
       if (look == 1) w.makeDirectory();
     },
     std::nullopt, kErrPathAccess},
    {"replaced and held by another run, which records the day itself",
     [](World& w, int look) {
       if (look == 1) {
         w.renameOver(version(2));
         w.holdLock();
       }
     },
     version(2), 0},
};

// Opens and reads version 1 as a run does, lets the case change the file,
// and rewrites. Returns the rewrite's number.
int runDay(World& world, const ChangeCase& c) {
  world.put(version(1));
  EnvironmentFile file(world.name(), world.store());
  EXPECT_TRUE(file.open());
  const WholeReading whole = readWhole(file.reader());
  file.closeAll();
  world.setOnLook([&](int look) { c.atLook(world, look); });
  try {
    file.rewrite(kDate, file.reader().record().hourText.value_or(Bytes()), whole.entries);
  } catch (const RunError& error) {
    return error.number();
  }
  return 0;
}

TEST(RewritePolicy, AFileThatChangesIsReadAgainOnTheFakeStore) {
  for (const ChangeCase& c : kChangeCases) {
    FakeWorld world;
    EXPECT_EQ(runDay(world, c), c.error) << c.what;
    EXPECT_EQ(world.read(), c.expected) << c.what;
  }
}

TEST(RewritePolicy, AFileThatChangesIsReadAgainOnTheRealStore) {
  for (const ChangeCase& c : kChangeCases) {
    RealWorld world;
    EXPECT_EQ(runDay(world, c), c.error) << c.what;
    EXPECT_EQ(world.read(), c.expected) << c.what;
  }
}

TEST(RewritePolicy, TheOpenLooksAgainWhileTheNameNamesAnotherFile) {
  struct Case {
    const char* what;
    int renames;  // how many times a rename puts a new file in place at the open's look
    int opens;    // the attempts made
  } cases[] = {
      {"no rename", 0, 1},
      {"one rename", 1, 2},
      {"renames at every look: given up after eight more", 20, 9},
  };
  for (const Case& c : cases) {
    FakeFileStore fake;
    fake.putFile("daily.env", version(1));
    fake.onLook = [&](int look) {
      if (look <= c.renames) fake.putFile("daily.env", version(1 + look));
    };
    OpenAttempt opened = openLocked(fake, "daily.env");
    EXPECT_EQ(opened.status, OpenStatus::Opened) << c.what;
    EXPECT_EQ(std::count(fake.log.begin(), fake.log.end(), "open daily.env"), c.opens) << c.what;
  }
}

TEST(RewritePolicy, WhatIsCreatedAndWhatIsRefused) {
  struct Case {
    const char* what;
    std::function<void(FakeFileStore&)> prepare;
    int openError, rewriteError;
    std::optional<Bytes> expected;
  } cases[] = {
      {"absent: created", [](FakeFileStore&) {}, kErrFileNotFound, 0, kCreated},
      {"a directory: never replaced",
       [](FakeFileStore& f) { f.putNode("daily.env", FakeFileStore::Kind::Directory); },
       kErrPathAccess, kErrPathAccess, std::nullopt},
      {"a FIFO: never replaced",
       [](FakeFileStore& f) { f.putNode("daily.env", FakeFileStore::Kind::Fifo); }, kErrPathAccess,
       kErrPathAccess, std::nullopt},
      {"a device: never replaced",
       [](FakeFileStore& f) { f.putNode("daily.env", FakeFileStore::Kind::Device); },
       kErrDeviceUnavailable, kErrDeviceUnavailable, std::nullopt},
      {"an open that fails with an I/O error: never replaced",
       [](FakeFileStore& f) {
         f.putFile("daily.env", version(1));
         f.failAt(Call::Open, 1, 0, FileFault::Io);
       },
       kErrIoDevice, kErrIoDevice, version(1)},
  };
  for (const Case& c : cases) {
    FakeFileStore fake;
    c.prepare(fake);
    EnvironmentFile file("daily.env", fake);
    int openError = 0;
    try {
      (void)file.open();
    } catch (const RunError& error) {
      openError = error.number();
    }
    EXPECT_EQ(openError, c.openError) << c.what;
    int rewriteError = 0;
    try {
      file.rewrite(kDate, "", {});
    } catch (const RunError& error) {
      rewriteError = error.number();
    }
    EXPECT_EQ(rewriteError, c.rewriteError) << c.what;
    const auto node = fake.node("daily.env");
    const bool isFile = node && node->kind == FakeFileStore::Kind::File;
    EXPECT_EQ(isFile ? std::optional<Bytes>(node->bytes) : std::nullopt, c.expected) << c.what;
  }
  // A name with a wildcard never reaches the store.
  FakeFileStore fake;
  EXPECT_EQ(openLocked(fake, "daily*.env").fault, FileFault::BadName);
  EXPECT_TRUE(fake.log.empty());
}

TEST(RewritePolicy, APathForEachFile) {
  const Bytes longField1 = "1995-03-04 (by hand)\r\n07\r\n*,RUN\r\n";
  struct Case {
    const char* what;
    Bytes old;
    bool otherLink, refuseRenames;
    std::vector<std::string> writes;  // the store's write calls, in order
  } cases[] = {
      {"one name: replaced", version(1), false, false, {"beginWrite", "replace daily.env"}},
      {"other hard links: in place", version(1), true, false, {"beginWrite", "inPlace"}},
      {"a replacement the store cannot keep: in place",
       version(1),
       false,
       true,
       {"beginWrite", "replace daily.env", "inPlace"}},
      {"field 1 past ten bytes: the backup first, once the file may be written",
       longField1,
       false,
       false,
       {"beginWrite", "backup daily.env.bak", "replace daily.env"}},
  };
  for (const Case& c : cases) {
    FakeFileStore fake;
    fake.putFile("daily.env", c.old);
    if (c.otherLink) fake.link("daily.env", "other.env");
    fake.refuseRenames = c.refuseRenames;
    EnvironmentFile file("daily.env", fake);
    ASSERT_TRUE(file.open());
    const WholeReading whole = readWhole(file.reader());
    file.closeAll();
    fake.log.clear();
    file.rewrite(kDate, file.reader().record().hourText.value_or(Bytes()), whole.entries);
    std::vector<std::string> writes;
    for (const std::string& call : fake.log) {
      if (!call.starts_with("look") && call != "readRange") writes.push_back(call);
    }
    EXPECT_EQ(writes, c.writes) << c.what;
    if (c.old == longField1) {
      EXPECT_EQ(fake.bytesOf("daily.env.bak"), c.old);
    }
    EXPECT_EQ(fake.bytesOf("daily.env").substr(0, 10), kDate) << c.what;
    if (c.otherLink) {
      EXPECT_EQ(fake.bytesOf("other.env"), fake.bytesOf("daily.env"));
    }
  }
}

// The old head is read for the backup decision only when the rewrite could
// write it again as it is: a head of a megabyte of dropped NULs is judged
// changed by its length alone, never held, and kept whole as NAME.bak.
TEST(RewritePolicy, AHeadIsReadOnlyWhenItMayBeWrittenAgainAsItIs) {
  const Bytes padded = version(1) + Bytes(1 << 20, '\0');
  for (const Bytes& old : {padded, version(1)}) {
    FakeFileStore fake;
    fake.putFile("daily.env", old);
    EnvironmentFile file("daily.env", fake);
    ASSERT_TRUE(file.open());
    const WholeReading whole = readWhole(file.reader());
    file.closeAll();
    fake.log.clear();
    file.rewrite(kDate, file.reader().record().hourText.value_or(Bytes()), whole.entries);
    // The reads of the decision, before the writing begins (the fake's
    // backup reads the whole file to copy it, as the real store streams it).
    const auto begin = std::find(fake.log.begin(), fake.log.end(), "beginWrite");
    const auto reads = std::count(fake.log.begin(), begin, "readRange");
    if (old == padded) {
      EXPECT_EQ(reads, 0) << "the padded head is not read";
      EXPECT_EQ(fake.bytesOf("daily.env.bak"), padded);
      EXPECT_EQ(fake.bytesOf("daily.env").substr(0, recorded(1).size()), recorded(1));
    } else {
      EXPECT_EQ(reads, 1) << "the head of the length written again is compared";
      EXPECT_FALSE(fake.exists("daily.env.bak"));
      EXPECT_EQ(fake.bytesOf("daily.env"), recorded(1));
    }
  }
}

// Each call the rewrite makes, failing: its number is raised and nothing the
// failing step would have written is in place.
TEST(RewritePolicy, EachFailureAtEachStep) {
  const Bytes longField1 = "1995-03-04 (by hand)\r\n07\r\n*,RUN\r\n";
  struct Case {
    Call call;
    int nth;
    bool changed;  // the file is changed once, so the rewrite reads again
    const char* what;
  } cases[] = {
      {Call::Rewind, 1, true, "the rewind of a file changed in place"},
      {Call::Read, 3, true, "the reading again"},
      {Call::ReadRange, 1, false, "the old bytes, for the unread rest and the backup"},
      {Call::Backup, 1, false, "the backup"},
      {Call::BeginWrite, 1, false, "the file may not be written"},
      {Call::Replace, 1, false, "the replacement"},
  };
  for (const Case& c : cases) {
    FakeFileStore fake;
    fake.putFile("daily.env", longField1);
    EnvironmentFile file("daily.env", fake);
    ASSERT_TRUE(file.open());
    const WholeReading whole = readWhole(file.reader());
    file.closeAll();
    if (c.changed) fake.edit("daily.env", longField1 + "*,MORE\r\n");
    const Bytes before = fake.bytesOf("daily.env");
    fake.failAt(c.call, c.nth, kErrDiskFull);
    int error = 0;
    try {
      file.rewrite(kDate, file.reader().record().hourText.value_or(Bytes()), whole.entries);
    } catch (const RunError& e) {
      error = e.number();
    }
    EXPECT_EQ(error, kErrDiskFull) << c.what;
    EXPECT_EQ(fake.bytesOf("daily.env"), before) << c.what;
  }
  // In place, after a replacement the store could not keep.
  FakeFileStore fake;
  fake.putFile("daily.env", version(1));
  fake.refuseRenames = true;
  fake.failAt(Call::InPlace, 1, kErrIoDevice);
  EnvironmentFile file("daily.env", fake);
  ASSERT_TRUE(file.open());
  file.closeAll();
  EXPECT_THROW(file.rewrite(kDate, "", {}), RunError);
}

TEST(PreviewStore, ReadsThroughAndWritesNothing) {
  FakeFileStore fake;
  fake.putFile("daily.env", "1995-03-04 (by hand)\r\n07\r\n*,RUN\r\n");
  PreviewStore preview(fake);
  EnvironmentFile file("daily.env", preview);
  ASSERT_TRUE(file.open());
  const WholeReading whole = readWhole(file.reader());
  file.closeAll();
  file.rewrite(kDate, file.reader().record().hourText.value_or(Bytes()), whole.entries);
  EXPECT_EQ(fake.bytesOf("daily.env"), "1995-03-04 (by hand)\r\n07\r\n*,RUN\r\n");
  EXPECT_FALSE(fake.exists("daily.env.bak"));
  ASSERT_EQ(preview.writes().size(), 2u);
  EXPECT_EQ(preview.writes()[0].kind, PreviewStore::Write::Kind::Backup);
  EXPECT_EQ(preview.writes()[1].kind, PreviewStore::Write::Kind::Replace);
  EXPECT_EQ(preview.writes()[1].content, "1995-03-05\r\n07\r\n*,RUN\r\n");
}

}  // namespace
}  // namespace oblimaru
