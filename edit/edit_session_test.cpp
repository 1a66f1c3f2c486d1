/*
 * Drives whole edits through EditSession with in-memory fakes for the user, the editor and the
 * file, then checks the exit status, what was said and asked, and the bytes left in the file. The
 * fixture's run() builds a new session around the same fakes, so scripted answers and edits are
 * used up in order while the recorded messages, questions and texts pile up. A test that runs
 * several edits therefore resets the fakes it compares before each run. The last two suites call
 * checkerFindings and lineDiff directly, without a session.
 */
#include "edit/edit_session.h"

#include <gtest/gtest.h>

#include <deque>

#include "edit/checker_findings.h"
#include "edit/line_diff.h"
#include "text/file_name.h"

namespace oblimaru {
namespace {

// The same character in both encodings: two bytes in the file, three in the editor's text. The
// difference of one byte makes a column in the file differ from the column shown to the user.
const std::string kMoonSjis = "\x8C\x8E";
const std::string kMoonUtf8 = "\xE6\x9C\x88";
const std::string kFile = "2000-01-01\r\n07\r\n*,echo a\r\n";

// Answers the questions from a script and keeps what it was told.
class ScriptedUser : public EditUser {
 public:
  bool terminal = true;
  // Consumed from the front, one for each question, so the order must be that of the questions the
  // session asks.
  std::deque<char> answers;
  std::string told;
  std::vector<std::pair<std::string, char>> asked;  // question, its default

  void say(std::string_view text) override {
    told += text;
    // Ends each message with a line end, so that a test can look for text that runs to the end of
    // a message.
    told += '\n';
  }
  bool canAsk() override { return terminal; }
  char ask(std::string_view question, std::string_view letters, char byDefault) override {
    // The question is recorded before the answer is looked up, so it can be inspected even when
    // the script has run out.
    asked.emplace_back(std::string(question), byDefault);
    EXPECT_FALSE(answers.empty()) << "unexpected question: " << question;
    // An unexpected question is answered like the end of input, so the test fails with the
    // question's text instead of reading from an empty deque.
    if (answers.empty()) return 0;
    const char answer = answers.front();
    answers.pop_front();
    // A scripted answer must be among the letters offered. This also catches a session that
    // withholds a choice, such as writing anyway, which the test relies on.
    EXPECT_NE(letters.find(answer), std::string_view::npos) << question;
    return answer;
  }
};

// Applies one change after another to the text it is given.
class ScriptedEditor : public TextEditor {
 public:
  std::deque<std::function<std::optional<std::string>(const std::string&)>> edits;
  // Each text the editor was opened with, in order; index 1 is what the user sees after choosing
  // to edit again.
  std::vector<std::string> given;
  std::optional<std::string> edit(const std::string& text, EditUser&) override {
    given.push_back(text);
    EXPECT_FALSE(edits.empty()) << "the editor was started once too often";
    // With the script used up the editor counts as failed, since nullopt means that to the
    // session.
    if (edits.empty()) return std::nullopt;
    // Copied before pop_front, which destroys the element in the queue.
    auto change = edits.front();
    edits.pop_front();
    return change(text);
  }
};

// The line is captured by value because the returned function runs later from the editor's queue.
// An empty line stands for a save without changes.
std::function<std::optional<std::string>(const std::string&)> append(std::string line) {
  return [line](const std::string& text) { return text + line; };
}

// The file in memory; `onWrite` may change it before the comparison, as a
// run would that records its date while the editor is open.
class MemoryTarget : public EditTarget {
 public:
  // A fresh target has exists false, so it is a missing file until a test sets one.
  Content file;
  std::optional<Bytes> backup;
  int writes = 0;
  std::function<void()> onWrite;
  std::optional<Outcome> forced;

  std::optional<Content> read(EditUser&) override { return file; }
  Result write(const Content& expected, const Bytes& content, bool keepBackup, EditUser&) override {
    // The hook is emptied before it is called, so it fires for one write. A second write in the
    // same edit, after the user has answered, then meets a file that stays as it is.
    if (onWrite) std::exchange(onWrite, nullptr)();
    // Also used once. It returns before the comparison and leaves the file untouched, whatever
    // `expected` holds.
    if (forced) return {*std::exchange(forced, std::nullopt), file};
    // Existence is compared as well as the bytes, because a missing file and an empty one both
    // have empty bytes.
    if (expected.exists != file.exists || expected.bytes != file.bytes) {
      return {Outcome::Changed, file};
    }
    // Must come before the new content is assigned, or the backup would hold the new bytes.
    if (keepBackup) backup = file.bytes;
    file = {true, content};
    ++writes;
    return {Outcome::Written, file};
  }
};

class EditSessionTest : public ::testing::Test {
 protected:
  Cp932Codec utf8_{"UTF-8"};
  ScriptedUser user_;
  ScriptedEditor editor_;
  MemoryTarget target_;
  // Returned for every check whatever the bytes are, so the same findings come back after each
  // further edit until the test's answers end the session.
  std::vector<EditFinding> findings_;
  std::vector<Bytes> checked_;
  EditMessages messages_;

  int run(EditOptions options = {}) {
    EditSession session(
        "daily.env", target_, editor_, user_, utf8_,
        [this](const Bytes& bytes) {
          checked_.push_back(bytes);
          return findings_;
        },
        messages_);
    return session.edit(options);
  }
  // Replaces the file alone. Backup, write count and pending hooks stay, which is why the loops
  // assign a new MemoryTarget first.
  void hasFile(const std::string& bytes) { target_.file = {true, bytes}; }
};

TEST_F(EditSessionTest, AnEntryTypedInUtf8IsWrittenInShiftJisWithCrLf) {
  hasFile(kFile);
  editor_.edits = {append(kMoonUtf8 + ",*,echo " + kMoonUtf8 + "\n")};
  EXPECT_EQ(run(), kEditWritten);
  EXPECT_EQ(editor_.given.at(0), "2000-01-01\n07\n*,echo a\n");
  EXPECT_EQ(target_.file.bytes, kFile + kMoonSjis + ",*,echo " + kMoonSjis + "\r\n");
  EXPECT_EQ(checked_, std::vector<Bytes>{target_.file.bytes}) << "the findings saw the new bytes";
  // The file was already in the proper form, so no NAME.bak is asked for; a converted file does
  // get one.
  EXPECT_FALSE(target_.backup);
}

TEST_F(EditSessionTest, AnUnchangedTextWritesNothing) {
  // A final line end that the file lacked does not count as a change, and status 0 also covers
  // having nothing to write.
  hasFile("2000-01-01\r\n07");  // no line end at the end: the editor adds one
  editor_.edits = {append("\n")};
  EXPECT_EQ(run(), kEditWritten);
  EXPECT_EQ(target_.writes, 0);
  EXPECT_NE(user_.told.find("no changes"), std::string::npos);
}

TEST_F(EditSessionTest, AMissingFileStartsFromTheHeaderLines) {
  editor_.edits = {append("*,echo x\n")};
  EXPECT_EQ(run(), kEditWritten);
  EXPECT_EQ(editor_.given.at(0), "1980-01-01\n00\n");
  EXPECT_EQ(target_.file.bytes, "1980-01-01\r\n00\r\n*,echo x\r\n");

  MemoryTarget untouched;
  target_ = untouched;
  editor_.edits = {append("")};
  EXPECT_EQ(run(), kEditWritten);
  EXPECT_FALSE(target_.file.exists) << "an unchanged template creates nothing";
}

TEST_F(EditSessionTest, AFileThatWouldNotComeBackIsRefusedAtItsPlace) {
  hasFile("2000-01-01\r\n07\r\n*,echo \xED\x40\r\n");
  EXPECT_EQ(run(), kEditNotWritten);
  EXPECT_TRUE(editor_.given.empty());
  EXPECT_NE(user_.told.find("daily.env:3:8: cannot be edited"), std::string::npos) << user_.told;
  EXPECT_NE(user_.told.find("oblimaru-check daily.env"), std::string::npos);
}

TEST_F(EditSessionTest, AMistakenFormIsOpenedConvertedOnlyWithTheUsersYes) {
  const std::string utf8File = "2000-01-01\n07\n" + kMoonUtf8 + ",*,echo\n";
  const std::string proper = "2000-01-01\r\n07\r\n" + kMoonSjis + ",*,echo\r\n";
  struct Case {
    const char* why;
    bool terminal;
    bool repairOption;
    std::deque<char> answers;
    int status;
  };
  const Case cases[] = {
      {"yes", true, false, {'y'}, kEditWritten},
      {"no", true, false, {'n'}, kEditNotWritten},
      {"no terminal, no --repair", false, false, {}, kEditNotWritten},
      {"--repair without a terminal", false, true, {}, kEditWritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    target_ = MemoryTarget{};
    hasFile(utf8File);
    user_.terminal = c.terminal;
    user_.answers = c.answers;
    user_.told.clear();
    // The user saves the converted text untouched. It must still be written, because the
    // comparison that matters is with the file's original bytes, which were in the mistaken form.
    editor_.edits = {append("")};
    editor_.given.clear();
    EXPECT_EQ(run({c.repairOption}), c.status);
    // The form is named in all four cases, even when --repair converts without a question.
    EXPECT_NE(user_.told.find("UTF-8 with LF-only line ends"), std::string::npos) << user_.told;
    if (c.status == kEditWritten) {
      EXPECT_EQ(editor_.given.at(0), "2000-01-01\n07\n" + kMoonUtf8 + ",*,echo\n");
      EXPECT_EQ(target_.file.bytes, proper) << "an unchanged text is written in the proper form";
      // The backup keeps the original UTF-8 bytes, so the conversion can be undone.
      EXPECT_EQ(target_.backup, utf8File);
    } else {
      EXPECT_TRUE(editor_.given.empty());
      EXPECT_EQ(target_.file.bytes, utf8File);
    }
    editor_.edits.clear();
  }
}

TEST_F(EditSessionTest, ACharacterWithoutShiftJisFormGoesBackToTheEditor) {
  hasFile(kFile);
  // "*,echo " is seven bytes, which puts the character at column 8. It takes four bytes and the
  // line end one, so the second edit cuts five bytes before adding "x" and a line end.
  const std::string emoji = "*,echo \xF0\x9F\x98\x80\n";
  editor_.edits = {append(emoji),
                   [](const std::string& text) { return text.substr(0, text.size() - 5) + "x\n"; }};
  user_.answers = {'e'};
  EXPECT_EQ(run(), kEditWritten);
  EXPECT_NE(user_.told.find("daily.env:4:8: error: the character"), std::string::npos)
      << user_.told;
  // The second opening gets the text as the user saved it, including the character that was
  // refused, not the file's text again.
  EXPECT_EQ(editor_.given.at(1), "2000-01-01\n07\n*,echo a\n" + emoji) << "the user's text kept";
  EXPECT_EQ(target_.file.bytes, kFile + "*,echo x\r\n");
}

TEST_F(EditSessionTest, OneSaveShowsEveryLinesTroubleAndTheCheckersFindingsAtOnce) {
  hasFile(kFile);
  const std::string emoji = "\xF0\x9F\x98\x80";
  // Line 4 and line 6 hold a character with no Shift-JIS form, line 6 two;
  // the checker finds something on line 5 and on line 4 (the cut line).
  findings_ = {{{5, 1}, EditFinding::Severity::Warning, "odd", "do this"},
               {{4, 3}, EditFinding::Severity::Error, "of the cut", ""}};
  editor_.edits = {append("*,echo " + emoji + " a\n*,echo b\n*,x" + emoji + emoji + "\n")};
  user_.answers = {'d'};
  EXPECT_EQ(run(), kEditNotWritten);
  EXPECT_EQ(editor_.given.size(), 1u);
  const std::string told = user_.told;
  const std::size_t line4 = told.find("daily.env:4:8: error: the character");
  const std::size_t line5 = told.find("daily.env:5:1: warning: odd\n    fix: do this\n");
  const std::size_t line6 = told.find("daily.env:6:4: error: the character");
  EXPECT_NE(line4, std::string::npos) << told;
  EXPECT_NE(line5, std::string::npos) << told;
  EXPECT_NE(line6, std::string::npos) << told;
  EXPECT_TRUE(line4 < line5 && line5 < line6) << "in line order: " << told;
  EXPECT_EQ(told.find("of the cut"), std::string::npos) << "a cut line's finding is not shown";
  EXPECT_EQ(told.find("daily.env:6:8"), std::string::npos) << "one character a line";
  ASSERT_EQ(user_.asked.size(), 1u);
  // Without bytes for the whole text there is nothing to write as it is, so the choice to write
  // anyway is left out.
  EXPECT_EQ(user_.asked[0].first, "What now? (e)dit again, (d)iscard: ") << "no write anyway";
  ASSERT_EQ(checked_.size(), 1u);
  EXPECT_EQ(checked_[0], kFile + "*,echo \r\n*,echo b\r\n*,x\r\n") << "the rest was checked";
  EXPECT_EQ(target_.writes, 0);
}

TEST_F(EditSessionTest, AnEmptySaveIsWrittenOnlyWhenTheUserSaysSo) {
  struct Case {
    const char* why;
    bool terminal;
    std::deque<char> answers;
    int status;
  };
  const Case cases[] = {
      {"yes", true, {'y'}, kEditWritten},
      {"no", true, {'n'}, kEditNotWritten},
      {"no terminal", false, {}, kEditNotWritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    target_ = MemoryTarget{};
    hasFile(kFile);
    // Clears the recorded questions too, as each case counts them from zero.
    user_ = ScriptedUser{};
    user_.terminal = c.terminal;
    user_.answers = c.answers;
    // The checker would call it an error: the question asked is the one.
    findings_ = {{{1, 1}, EditFinding::Severity::Error, "no date", ""}};
    editor_.edits = {[](const std::string&) { return std::string(); }};
    EXPECT_EQ(run(), c.status);
    EXPECT_EQ(target_.file.bytes, c.status == kEditWritten ? "" : kFile);
    if (c.terminal) {
      ASSERT_EQ(user_.asked.size(), 1u) << user_.told;
      EXPECT_EQ(user_.asked[0].first, "write an empty file? [y/N] ");
      EXPECT_EQ(user_.asked[0].second, 'n') << "Enter alone is no";
    } else {
      EXPECT_NE(user_.told.find("an empty file is written only when you say so"), std::string::npos)
          << user_.told;
    }
  }
  // A file that was empty and is saved empty is no change and no question.
  target_ = MemoryTarget{};
  hasFile("");
  user_ = ScriptedUser{};
  // The error finding from the loop is still set and no answer is scripted, so this also shows
  // that an unchanged text ends the edit before findings are asked about.
  editor_.edits = {[](const std::string&) { return std::string(); }};
  EXPECT_EQ(run(), kEditWritten);
  EXPECT_TRUE(user_.asked.empty());
}

TEST_F(EditSessionTest, TheMessagesAndQuestionsInJapanese) {
  messages_ = EditMessages(true);
  hasFile(kFile);
  findings_ = {{{2, 1}, EditFinding::Severity::Error, "時刻", "07 と書いてください"}};
  editor_.edits = {append("*,echo b\n")};
  user_.answers = {'w'};
  EXPECT_EQ(run(), kEditWritten);
  // The severity word stays "error" in Japanese messages; the label of the fix is translated.
  EXPECT_NE(user_.told.find("daily.env:2:1: error: 時刻\n    直し方: 07 と書いてください\n"),
            std::string::npos)
      << user_.told;
  EXPECT_NE(user_.told.find("oblimaru-edit: daily.env を書きました"), std::string::npos)
      << user_.told;
  ASSERT_EQ(user_.asked.size(), 1u);
  EXPECT_EQ(user_.asked[0].first, "どうしますか? (e) もう一度編集 (w) このまま書く (d) 破棄: ");
}

TEST_F(EditSessionTest, AMistakenFormIsNamedInJapanese) {
  messages_ = EditMessages(true);
  hasFile("2000-01-01\n07\n" + kMoonUtf8 + ",*,echo\n");
  // With no one to ask and no --repair the edit is refused, and no edit is scripted because the
  // editor must not start.
  user_.terminal = false;
  EXPECT_EQ(run(), kEditNotWritten);
  EXPECT_NE(user_.told.find("daily.env は改行 CR LF のシフト JIS ではなく UTF-8、改行 LF のみ で"),
            std::string::npos)
      << user_.told;
  EXPECT_NE(user_.told.find("--repair を付けると変換して開きます"), std::string::npos)
      << user_.told;
}

TEST_F(EditSessionTest, FindingsAreShownAtTheirPlaceInTheTextAndAsked) {
  using S = EditFinding::Severity;
  struct Case {
    const char* why;
    std::vector<EditFinding> findings;
    bool terminal;
    std::deque<char> answers;
    int status;
    bool written;
    // 0 means that Enter alone is no answer, so an error has to be answered deliberately, while a
    // warning offers 'e'. It is not compared in the cases that ask nothing.
    char byDefault;  // of the question asked
  };
  const Case cases[] = {
      {"an error, write anyway",
       {{{4, 4}, S::Error, "bad", ""}},
       true,
       {'w'},
       kEditWritten,
       true,
       0},
      {"an error, discard",
       {{{4, 4}, S::Error, "bad", ""}},
       true,
       {'d'},
       kEditNotWritten,
       false,
       0},
      {"an error and no terminal",
       {{{4, 4}, S::Error, "bad", ""}},
       false,
       {},
       kEditNotWritten,
       false,
       0},
      {"a warning goes back to the editor by default",
       {{{4, 4}, S::Warning, "odd", ""}},
       true,
       {'e', 'w'},
       kEditWritten,
       true,
       'e'},
      {"a note alone asks nothing",
       {{{1, 1}, S::Note, "fyi", ""}},
       false,
       {},
       kEditWritten,
       true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    target_ = MemoryTarget{};
    hasFile(kFile);
    findings_ = c.findings;
    user_ = ScriptedUser{};
    user_.terminal = c.terminal;
    user_.answers = c.answers;
    // Column 4 of line 4 in the file's bytes is after the two bytes of 月:
    // column 5 of the UTF-8 text.
    editor_.edits = {append(kMoonUtf8 + ",1,*,x\n"), append("")};
    EXPECT_EQ(run(), c.status);
    EXPECT_EQ(target_.writes, c.written ? 1 : 0);
    const std::string where =
        std::string("daily.env:") + (c.findings[0].severity == S::Note    ? "1:1: note: fyi"
                                     : c.findings[0].severity == S::Error ? "4:5: error: bad"
                                                                          : "4:5: warning: odd");
    EXPECT_NE(user_.told.find(where), std::string::npos) << user_.told;
    if (!user_.asked.empty()) {
      // Checks the first question alone; the warning case asks two.
      EXPECT_EQ(user_.asked[0].second, c.byDefault);
    }
    editor_.edits.clear();
  }
}

TEST_F(EditSessionTest, AFileChangedMeanwhileIsNotOverwritten) {
  const std::string dated = "2026-12-21\r\n07\r\n*,echo a\r\n";
  for (char answer : {'d', 'e', 'w'}) {
    SCOPED_TRACE(answer);
    target_ = MemoryTarget{};
    hasFile(kFile);
    // Runs inside the session's first write, after the file was read and edited, so the comparison
    // with the expected content fails and the outcome is Changed.
    target_.onWrite = [&] { target_.file.bytes = dated; };
    user_ = ScriptedUser{};
    user_.answers = {answer};
    editor_.given.clear();
    editor_.edits = {append("*,echo b\n")};
    // The second save leaves the merged text untouched. The user's line must still be written, so
    // the text is measured against the file as it is now, which lacks that line.
    if (answer == 'e') editor_.edits.push_back(append(""));
    const int status = run();
    EXPECT_NE(user_.told.find("changed since it was opened"), std::string::npos);
    // The difference is shown from the file as opened to the file as found: the old date is
    // removed and the new one added.
    EXPECT_NE(user_.told.find("@@ line 1\n-2000-01-01\n+2026-12-21\n"), std::string::npos)
        << user_.told;
    if (answer == 'd') {
      EXPECT_EQ(status, kEditNotWritten);
      EXPECT_EQ(target_.file.bytes, dated);
    } else {
      EXPECT_EQ(status, kEditWritten);
      EXPECT_EQ(editor_.given.size(), answer == 'e' ? 2u : 1u);
      if (answer == 'e') {
        // The run's date comes into the text edited again; the user's line stays.
        EXPECT_EQ(editor_.given[1], "2026-12-21\n07\n*,echo a\n*,echo b\n");
        EXPECT_EQ(target_.file.bytes, dated + "*,echo b\r\n");
      } else {
        // Writing over puts the whole saved text back, so the date recorded meanwhile is lost and
        // 2000-01-01 returns.
        EXPECT_EQ(target_.file.bytes, kFile + "*,echo b\r\n") << "written over, as asked";
      }
    }
  }
  // With no terminal to ask, nothing is written.
  target_ = MemoryTarget{};
  hasFile(kFile);
  target_.onWrite = [&] { target_.file.bytes = dated; };
  user_ = ScriptedUser{};
  user_.terminal = false;
  editor_.edits = {append("*,echo b\n")};
  EXPECT_EQ(run(), kEditNotWritten);
  EXPECT_EQ(target_.file.bytes, dated);
}

TEST_F(EditSessionTest, AFailedEditorOrAGivenUpWaitWritesNothing) {
  hasFile(kFile);
  editor_.edits = {[](const std::string&) { return std::nullopt; }};
  EXPECT_EQ(run(), kEditNotWritten);
  EXPECT_EQ(target_.writes, 0);

  editor_.edits = {append("*,echo b\n")};
  // The fake reports this without touching the file. No answer is scripted either, so a question
  // after giving up would fail the test.
  target_.forced = EditTarget::Outcome::GaveUp;
  EXPECT_EQ(run(), kEditNotWritten);
  EXPECT_EQ(target_.file.bytes, kFile);
}

TEST_F(EditSessionTest, ListingPrintsTheDecodedText) {
  hasFile(kFile + kMoonSjis + ",*,x\r\n");
  // Listing is given no checker. Calling an empty std::function throws, so this also shows that
  // list() does not run the check.
  EditSession session("daily.env", target_, editor_, user_, utf8_, nullptr);
  std::string out;
  EXPECT_EQ(session.list({}, [&](std::string_view text) { out += text; }), kEditWritten);
  EXPECT_EQ(out, "2000-01-01\n07\n*,echo a\n" + kMoonUtf8 + ",*,x\n");
}

TEST(CheckerFindingsTest, AFixNamesTheFileAsTheUserGaveItInEitherLanguage) {
  // LF-only line ends: the checker's fix writes the file again.
  const Bytes lfOnly = "2000-01-01\n07\n*,echo a\n";
  for (const bool japanese : {false, true}) {
    SCOPED_TRACE(japanese);
    bool named = false;
    // The space in the name makes missing quotes visible in the suggested command.
    for (const EditFinding& finding : checkerFindings(lfOnly, "my daily.env", japanese)) {
      EXPECT_EQ(finding.fix.find("{file}"), std::string::npos) << finding.fix;
      // Quoted as the platform shows names (a shell's quotes on POSIX).
      named = named || finding.fix.find("> " + shownFileName("my daily.env")) != std::string::npos;
      EXPECT_EQ(finding.message.find("\n"), std::string::npos) << "the fix is apart";
    }
    EXPECT_TRUE(named);
  }
  const auto english = checkerFindings(lfOnly, "d.env", false);
  const auto japanese = checkerFindings(lfOnly, "d.env", true);
  // The language may change the words but not which findings there are. The check for an empty
  // list guards the access to the first element below.
  ASSERT_EQ(english.size(), japanese.size());
  ASSERT_FALSE(english.empty());
  EXPECT_NE(english[0].message, japanese[0].message) << "the table's Japanese words";
}

TEST(LineDiffTest, ShowsOnlyTheLinesThatDiffer) {
  EXPECT_EQ(lineDiff("a\nb\nc\n", "a\nb\nc\n"), "");
  EXPECT_EQ(lineDiff("a\nb\nc\n", "a\nB\nc\n"), "@@ line 2\n-b\n+B\n");
  EXPECT_EQ(lineDiff("a\nc\n", "a\nb\nc\nd\n"), "@@ line 2\n+b\n@@ line 3\n+d\n");
  EXPECT_EQ(lineDiff("x\na\ny\n", "a\n"), "@@ line 1\n-x\n@@ line 3\n-y\n");
}

}  // namespace
}  // namespace oblimaru
