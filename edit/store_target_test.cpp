/*
 * Checks StoreTarget's reading and guarded writing against a fake file store. The fixture wires
 * the three platform callbacks to that store and to steps_, a script which the pauses use up one
 * entry at a time. A test sets up the store, passes write() the content the edit is meant to have
 * begun from, then compares the outcome, the stored bytes and sometimes the collected messages.
 */
#include "edit/store_target.h"

#include <gtest/gtest.h>

#include "errortrap/error_number.h"
#include "errortrap/run_error.h"
#include "tests/support/fake_file_store.h"

namespace oblimaru::edit {
namespace {

const Bytes kName = "daily.env";
const Bytes kOld = "2000-01-01\r\n07\r\n";
const Bytes kNew = "2000-01-01\r\n07\r\n*,x\r\n";

// Gathers what is said into one string, a line per message, so a test can search it for a
// fragment.
class QuietUser : public EditUser {
 public:
  std::string told;
  void say(std::string_view text) override {
    told += text;
    told += '\n';
  }
  bool canAsk() override { return false; }
  char ask(std::string_view, std::string_view, char) override { return 0; }
};

// Each pause runs the next step, as the world goes on while the edit waits;
// false ends the wait as a Ctrl-C would.
class StepPause : public LockPause {
 public:
  explicit StepPause(std::vector<std::function<bool()>>& steps) : steps_(steps) {}
  bool pause() override {
    // A script that has run out fails the test and also ends the wait; without the false, write()
    // would go on pausing for as long as the lock is held.
    EXPECT_FALSE(steps_.empty()) << "waited once too often";
    if (steps_.empty()) return false;
    // Copied out before the erase, which destroys the element in the vector.
    auto step = steps_.front();
    steps_.erase(steps_.begin());
    return step();
  }

 private:
  // A reference, because makePause builds a new StepPause for each wait while the script belongs
  // to the fixture.
  std::vector<std::function<bool()>>& steps_;
};

class StoreTargetTest : public ::testing::Test {
 protected:
  test::FakeFileStore store_;
  QuietUser user_;
  std::vector<std::function<bool()>> steps_;
  int created_ = 0;
  // Declared last, so it is destroyed before the members its callbacks reach through this.
  StoreTarget target_{
      store_, kName,
      StoreTargetPlatform{[this](const Bytes& name) {
                            // With absent set, read() returns a Content whose exists is false
                            // instead of telling the user of a failure.
                            if (!store_.exists(name)) return UnlockedRead{{}, true, ""};
                            return UnlockedRead{store_.bytesOf(name), false, ""};
                          },
                          [this](FileStore& store, const Bytes& name, std::string_view content) {
                            ++created_;
                            return store.createAbsent(name, content);
                          },
                          [this] { return std::make_unique<StepPause>(steps_); }}};
};

TEST_F(StoreTargetTest, WritesOnlyTheFileItBeganFrom) {
  store_.putFile(kName, kOld);
  auto read = target_.read(user_);
  ASSERT_TRUE(read && read->exists);
  EXPECT_EQ(target_.write(*read, kNew, false, user_).outcome, EditTarget::Outcome::Written);
  EXPECT_EQ(store_.bytesOf(kName), kNew);
  EXPECT_FALSE(store_.exists(kName + ".bak"));

  // Changed since: nothing written, the file as it is now given back.
  store_.edit(kName, "2026-12-21\r\n07\r\n");
  // The expected content is still kOld, so the comparison under the lock fails and the result
  // carries the bytes found there.
  const auto changed = target_.write(*read, kNew + "*,y\r\n", false, user_);
  EXPECT_EQ(changed.outcome, EditTarget::Outcome::Changed);
  EXPECT_EQ(changed.now.bytes, "2026-12-21\r\n07\r\n");
  EXPECT_EQ(store_.bytesOf(kName), "2026-12-21\r\n07\r\n");
}

TEST_F(StoreTargetTest, ARepairKeepsTheOriginalAsBak) {
  store_.putFile(kName, "2000-01-01\n07\n");
  auto read = target_.read(user_);
  EXPECT_EQ(target_.write(*read, kOld, true, user_).outcome, EditTarget::Outcome::Written);
  EXPECT_EQ(store_.bytesOf(kName), kOld);
  EXPECT_EQ(store_.bytesOf(kName + ".bak"), "2000-01-01\n07\n");
}

TEST_F(StoreTargetTest, AnAbsentFileIsCreatedUnlessOneAppeared) {
  auto read = target_.read(user_);
  ASSERT_TRUE(read && !read->exists);
  EXPECT_EQ(target_.write(*read, kNew, false, user_).outcome, EditTarget::Outcome::Written);
  EXPECT_EQ(created_, 1);
  EXPECT_EQ(store_.bytesOf(kName), kNew);
  // Now it exists: an edit that began from nothing does not replace it.
  const auto changed = target_.write(*read, kOld, false, user_);
  // With expected.exists false, a file that opens is enough for Changed, whatever its bytes.
  EXPECT_EQ(changed.outcome, EditTarget::Outcome::Changed);
  EXPECT_EQ(store_.bytesOf(kName), kNew);
  // A file that began there and is gone is not created again.
  store_.remove(kName);
  // The open finds nothing while expected.exists is true, so write() returns before it reaches
  // createPrivate.
  EXPECT_EQ(target_.write({true, kNew}, kOld, false, user_).outcome, EditTarget::Outcome::Changed);
  EXPECT_FALSE(store_.exists(kName));
}

TEST_F(StoreTargetTest, ALockThatARunHoldsIsWaitedForOrGivenUp) {
  store_.putFile(kName, kOld);
  store_.node(kName)->heldByOther = true;
  // Two pauses while the run goes on, then it ends.
  steps_ = {[] { return true; },
            [this] {
              store_.node(kName)->heldByOther = false;
              return true;
            }};
  // The first open and the one after the first pause find the lock held; the open after the second
  // pause succeeds and finds kOld, as expected.
  EXPECT_EQ(target_.write({true, kOld}, kNew, false, user_).outcome, EditTarget::Outcome::Written);
  EXPECT_NE(user_.told.find("holds its lock; waiting"), std::string::npos);
  EXPECT_EQ(store_.bytesOf(kName), kNew);

  store_.node(kName)->heldByOther = true;
  steps_ = {[] { return true; }, [] { return false; }};
  // The second step returns false, so write() gives up without trying the lock again.
  EXPECT_EQ(target_.write({true, kNew}, kOld, false, user_).outcome, EditTarget::Outcome::GaveUp);
  EXPECT_EQ(store_.bytesOf(kName), kNew);
}

TEST_F(StoreTargetTest, FailuresAreSaidInWordsAndLeaveTheFile) {
  store_.putFile(kName, kOld);
  // The open and the comparison succeed here; the failure comes from the replacement and reaches
  // the user through write()'s catch of RunError.
  store_.failAt(test::FakeFileStore::Call::Replace, 1, kErrDiskFull);
  EXPECT_EQ(target_.write({true, kOld}, kNew, false, user_).outcome, EditTarget::Outcome::Failed);
  EXPECT_NE(user_.told.find("no space left on the disk (error 61)"), std::string::npos)
      << user_.told;
  EXPECT_EQ(store_.bytesOf(kName), kOld);

  // A directory in the file's place is never written over.
  store_.remove(kName);
  store_.putNode(kName, test::FakeFileStore::Kind::Directory);
  // Cleared so that the search below cannot match the message of the disk failure above.
  user_.told.clear();
  EXPECT_EQ(target_.write({true, kOld}, kNew, false, user_).outcome, EditTarget::Outcome::Failed);
  EXPECT_NE(user_.told.find("daily.env not written"), std::string::npos) << user_.told;
}

}  // namespace
}  // namespace oblimaru::edit
