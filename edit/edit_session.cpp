#include "edit/edit_session.h"

#include <algorithm>

#include "edit/line_diff.h"
#include "edit/repair.h"
#include "errortrap/memory_size.h"
#include "text/file_name.h"

namespace oblimaru::edit {

namespace {

std::string_view firstLine(std::string_view text) { return text.substr(0, text.find('\n')); }

// The user's text to edit again after the file changed on disk: where the
// change was line 1 alone (a run recorded its date) and the user left line 1
// as it was, line 1 comes from the file as it is now, so that writing the
// edit does not undo the day's record.
std::optional<std::string> withNewFirstLine(std::string_view was, std::string_view now,
                                            const std::string& text) {
  const std::string_view wasLine = firstLine(was), nowLine = firstLine(now);
  if (wasLine == nowLine || was.substr(wasLine.size()) != now.substr(nowLine.size()) ||
      firstLine(text) != wasLine) {
    return std::nullopt;
  }
  return std::string(nowLine) + text.substr(wasLine.size());
}

// Where line `line` (from 1) of the text begins; the text's size when it has
// fewer lines.
std::size_t lineStart(std::string_view text, std::uint64_t line) {
  std::size_t start = 0;
  for (std::uint64_t n = 1; n < line; ++n) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return text.size();
    start = end + 1;
  }
  return start;
}

}  // namespace

EditSession::EditSession(std::string name, EditTarget& target, TextEditor& editor, EditUser& user,
                         Cp932Codec& charset, FindingCheck check, const EditMessages& messages)
    : name_(std::move(name)),
      shown_(shownFileName(name_)),
      shownBak_(shownFileName(name_ + ".bak")),
      target_(target),
      editor_(editor),
      user_(user),
      codec_(charset),
      check_(std::move(check)),
      say_(messages) {}

std::variant<EditSession::Opened, int> EditSession::open(const EditOptions& options, bool mayAsk) {
  Opened opened;
  auto read = target_.read(user_);
  if (!read) return kEditTrouble;
  opened.content = std::move(*read);
  const std::string_view bytes = opened.content.exists ? opened.content.bytes : kNewFileBytes;
  auto decoding = codec_.decode(bytes);
  if (auto* decoded = std::get_if<DecodedFile>(&decoding)) {
    opened.decoded = std::move(*decoded);
    return opened;
  }
  const Refusal refusal = std::get<Refusal>(decoding);
  const auto form = mistakenForm(bytes);
  if (!form) {
    user_.say(say_(EditText::CannotEditAsText, {shown_, toString(refusal.at), refusal.reason}));
    user_.say(say_(EditText::SeeCheck, {shown_}));
    return kEditNotWritten;
  }
  user_.say(say_(EditText::MistakenForm, {shown_, formName(*form)}));
  if (!options.repair) {
    if (!mayAsk || !user_.canAsk()) {
      user_.say(say_(EditText::RepairOpensIt));
      return kEditNotWritten;
    }
    const char answer = user_.ask(say_(EditText::AskOpenConverted, {shownBak_}), "yn", 0);
    if (answer != 'y') {
      user_.say(say_(EditText::NotChanged, {shown_}));
      return kEditNotWritten;
    }
  }
  Cp932Codec utf8("UTF-8");
  auto proper = properForm(bytes, *form, utf8);
  std::variant<DecodedFile, Refusal> repaired =
      std::holds_alternative<Bytes>(proper)
          ? codec_.decode(std::get<Bytes>(proper))
          : std::variant<DecodedFile, Refusal>(std::get<Refusal>(proper));
  if (const auto* failed = std::get_if<Refusal>(&repaired)) {
    user_.say(say_(EditText::CannotBeConverted, {shown_, toString(failed->at), failed->reason}));
    user_.say(say_(EditText::SeeCheck, {shown_}));
    return kEditNotWritten;
  }
  opened.decoded = std::move(std::get<DecodedFile>(repaired));
  opened.repaired = true;
  return opened;
}

int EditSession::list(const EditOptions& options,
                      const std::function<void(std::string_view)>& out) {
  auto opened = open(options, false);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  out(std::get<Opened>(opened).decoded.text);
  return kEditWritten;
}

EditSession::Findings EditSession::findingsOf(const std::string& text, const FileShape& shape,
                                              bool check) {
  struct Shown {
    TextPosition at;
    EditFinding::Severity severity;
    std::string message, fix;
  };
  std::vector<Shown> shown;
  Findings found;
  // Each line that has a character the file cannot hold is shown at that
  // character and cut there, and the rest encoded again, so that one save
  // shows every line's trouble and what the checker finds in the rest.
  std::string rest = text;
  std::vector<std::uint64_t> refusedLines;
  Bytes bytes;
  bool encoded = false, more = false;
  for (;;) {
    auto encoding = codec_.encode(rest, shape);
    if (auto* whole = std::get_if<Bytes>(&encoding)) {
      bytes = std::move(*whole);
      encoded = true;
      break;
    }
    const Refusal refusal = std::get<Refusal>(encoding);
    const bool again =
        std::find(refusedLines.begin(), refusedLines.end(), refusal.at.line) != refusedLines.end();
    if (!again) {
      // Each line costs an encoding of the rest: a text full of them is
      // shown in part, and checked once they are mended.
      if (refusedLines.size() == kMostRefusedLines) {
        more = true;
        break;
      }
      refusedLines.push_back(refusal.at.line);
      shown.push_back({refusal.at, EditFinding::Severity::Error, refusal.reason, ""});
    }
    const std::size_t start = lineStart(rest, refusal.at.line);
    const std::size_t end = std::min(rest.find('\n', start), rest.size());
    // A second refusal on a line already cut takes the whole line.
    const std::size_t from =
        again ? start : memorySize(std::min<std::uint64_t>(start + refusal.at.column - 1, end));
    if (from >= end) break;  // nothing left to cut: the rest goes unchecked
    rest.erase(from, end - from);
  }
  found.errors = !refusedLines.empty();
  found.asks = found.errors;
  if (encoded && refusedLines.empty()) found.bytes = bytes;
  if (encoded && check && check_) {
    for (const EditFinding& finding : check_(bytes)) {
      const TextPosition at = codec_.textPosition(bytes, finding.at);
      // What the checker says of a cut line is of the cut, not the user's text.
      if (std::find(refusedLines.begin(), refusedLines.end(), at.line) != refusedLines.end()) {
        continue;
      }
      shown.push_back({at, finding.severity, finding.message, finding.fix});
      found.errors = found.errors || finding.severity == EditFinding::Severity::Error;
      found.asks = found.asks || finding.severity != EditFinding::Severity::Note;
    }
  }
  std::stable_sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) {
    return a.at.line < b.at.line || (a.at.line == b.at.line && a.at.column < b.at.column);
  });
  for (const Shown& s : shown) {
    // The severity's word is the same in either language, as oblimaru-check
    // writes it: what editors and tools look for after FILE:LINE:COLUMN.
    user_.say(say_(EditText::FindingLine,
                   {shown_, toString(s.at), check::severityWord(s.severity), s.message}));
    if (!s.fix.empty()) user_.say(say_(EditText::FixLine, {s.fix}));
  }
  if (more) user_.say(say_(EditText::MoreRefusedLines, {std::to_string(kMostRefusedLines)}));
  return found;
}

std::string EditSession::formName(const MistakenForm& form) const {
  if (!say_.japanese()) return describe(form);
  std::string name = say_(form.utf8 ? EditText::FormUtf8 : EditText::FormShiftJis);
  if (form.lineEnds == MistakenForm::LineEnds::Lf) name += say_(EditText::FormLfOnly);
  if (form.lineEnds == MistakenForm::LineEnds::CrCrLf) name += say_(EditText::FormCrCrLf);
  if (form.byteOrderMark) name += say_(EditText::FormByteOrderMark);
  return name;
}

void EditSession::showChange(const EditTarget::Content& before, const EditTarget::Content& now) {
  user_.say(say_(EditText::ChangedSinceOpened, {shown_}));
  if (!now.exists) {
    user_.say(say_(EditText::FileGone));
    return;
  }
  const std::string was = before.exists ? codec_.displayText(before.bytes) : std::string();
  user_.say(lineDiff(was, codec_.displayText(now.bytes)));
}

int EditSession::edit(const EditOptions& options) {
  auto openedOr = open(options, true);
  if (const int* status = std::get_if<int>(&openedOr)) return *status;
  Opened& opened = std::get<Opened>(openedOr);
  EditTarget::Content expected = opened.content;
  std::string text = opened.decoded.text;
  const FileShape& shape = opened.decoded.shape;
  auto notWritten = [&] {
    user_.say(say_(EditText::NotChanged, {shown_}));
    return kEditNotWritten;
  };
  bool editNow = true;
  std::optional<Bytes> approved;  // bytes the user chose to write as they are
  for (;;) {
    if (editNow) {
      auto saved = editor_.edit(text, user_);
      if (!saved) return notWritten();
      text = std::move(*saved);
    }
    editNow = true;
    auto encoding = codec_.encode(text, shape);
    const Bytes* whole = std::get_if<Bytes>(&encoding);
    const std::string_view before = expected.exists ? expected.bytes : kNewFileBytes;
    if (whole != nullptr && *whole == before && (expected.exists || !opened.content.exists)) {
      user_.say(say_(EditText::NoChanges, {shown_}));
      return kEditWritten;
    }
    // An empty save is more often an editor's failure than the user's wish.
    if (text.empty() && whole != nullptr && approved != *whole) {
      user_.say(say_(EditText::EmptySaved));
      if (!user_.canAsk()) {
        user_.say(say_(EditText::EmptyNotWritten));
        return notWritten();
      }
      if (user_.ask(say_(EditText::AskWriteEmpty), "yn", 'n') != 'y') return notWritten();
      approved = *whole;
    }
    if (whole == nullptr || approved != *whole) {
      const Findings found = findingsOf(text, shape, true);
      if (!found.bytes) {
        if (!user_.canAsk()) return notWritten();
        if (user_.ask(say_(EditText::AskEditOrDiscard), "ed", 0) != 'e') return notWritten();
        continue;
      }
      if (found.asks) {
        if (!user_.canAsk()) return notWritten();
        // Errors need a deliberate answer; warnings go back to the editor on
        // Enter alone.
        const char answer = found.errors ? user_.ask(say_(EditText::AskAfterErrors), "ewd", 0)
                                         : user_.ask(say_(EditText::AskAfterWarnings), "ewd", 'e');
        if (answer == 'e') continue;
        if (answer != 'w') return notWritten();
        approved = *whole;
      }
    }
    const EditTarget::Result result = target_.write(expected, *whole, opened.repaired, user_);
    switch (result.outcome) {
      case EditTarget::Outcome::Written:
        user_.say(say_(opened.repaired ? EditText::WrittenWithBackup : EditText::Written,
                       {shown_, shownBak_}));
        return kEditWritten;
      case EditTarget::Outcome::GaveUp:
        return notWritten();
      case EditTarget::Outcome::Changed: {
        showChange(expected, result.now);
        if (!user_.canAsk()) return notWritten();
        const char answer = user_.ask(say_(EditText::AskAfterChange), "ewd", 0);
        if (answer != 'e' && answer != 'w') return notWritten();
        if (answer == 'e' && expected.exists && result.now.exists) {
          auto was = codec_.decode(expected.bytes);
          auto now = codec_.decode(result.now.bytes);
          if (std::holds_alternative<DecodedFile>(was) &&
              std::holds_alternative<DecodedFile>(now)) {
            if (auto carried = withNewFirstLine(std::get<DecodedFile>(was).text,
                                                std::get<DecodedFile>(now).text, text)) {
              text = std::move(*carried);
              user_.say(say_(EditText::LineOneCarried));
            }
          }
        }
        expected = result.now;
        editNow = answer == 'e';
        continue;
      }
      case EditTarget::Outcome::Failed:
        if (!user_.canAsk()) return notWritten();
        if (user_.ask(say_(EditText::AskEditOrDiscard), "ed", 0) != 'e') return notWritten();
        continue;
    }
  }
}

}  // namespace oblimaru::edit
