#include "edit/edit_session.h"

#include "edit/line_diff.h"
#include "edit/repair.h"
#include "text/file_name.h"

namespace oblimaru {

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

}  // namespace

EditSession::EditSession(std::string name, EditTarget& target, TextEditor& editor, EditUser& user,
                         Cp932Codec& charset, FindingCheck check)
    : name_(std::move(name)),
      target_(target),
      editor_(editor),
      user_(user),
      charset_(charset),
      codec_(charset),
      check_(std::move(check)) {}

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
    user_.say(shownFileName(name_) + ":" + toString(refusal.at) +
              ": cannot be edited as text without changing it: " + refusal.reason);
    user_.say("oblimaru-edit: see `oblimaru-check " + shownFileName(name_) +
              "`; the file is not changed");
    return kEditNotWritten;
  }
  user_.say("oblimaru-edit: " + shownFileName(name_) + " is written in " + describe(*form) +
            ", not in Shift-JIS with CR LF line ends: the run does not read it as it looks");
  if (!options.repair) {
    if (!mayAsk || !user_.canAsk()) {
      user_.say("oblimaru-edit: --repair opens it converted; the file is not changed");
      return kEditNotWritten;
    }
    const char answer = user_.ask(
        "Open it converted? When saved it is written in Shift-JIS with CR LF, "
        "the original kept as " +
            shownFileName(name_ + ".bak") + " [y/n] ",
        "yn", 0);
    if (answer != 'y') {
      user_.say("oblimaru-edit: " + shownFileName(name_) + " not changed");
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
    user_.say(shownFileName(name_) + ":" + toString(failed->at) +
              ": cannot be converted: " + failed->reason);
    user_.say("oblimaru-edit: see `oblimaru-check " + shownFileName(name_) +
              "`; the file is not changed");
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

bool EditSession::showFindings(const Bytes& bytes, bool& errors) {
  errors = false;
  if (!check_) return false;
  bool asks = false;
  for (const EditFinding& finding : check_(bytes)) {
    const TextPosition at = codec_.textPosition(bytes, finding.at);
    user_.say(shownFileName(name_) + ":" + toString(at) + ": " +
              check::severityWord(finding.severity) + ": " + finding.message);
    errors = errors || finding.severity == EditFinding::Severity::Error;
    asks = asks || finding.severity != EditFinding::Severity::Note;
  }
  return asks;
}

void EditSession::showChange(const EditTarget::Content& before, const EditTarget::Content& now) {
  user_.say("oblimaru-edit: " + shownFileName(name_) +
            " changed since it was opened (a run records its date " +
            "there); it is not overwritten. What changed:");
  if (!now.exists) {
    user_.say("(the file is gone)");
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
  auto notWritten = [&] {
    user_.say("oblimaru-edit: " + shownFileName(name_) + " not changed");
    return kEditNotWritten;
  };
  bool editNow = true;
  Bytes approved;  // bytes whose findings the user chose to write anyway
  for (;;) {
    if (editNow) {
      auto saved = editor_.edit(text, user_);
      if (!saved) return notWritten();
      text = std::move(*saved);
    }
    editNow = true;
    auto encoding = codec_.encode(text, opened.decoded.shape);
    if (const auto* refusal = std::get_if<Refusal>(&encoding)) {
      user_.say(shownFileName(name_) + ":" + toString(refusal->at) + ": error: " + refusal->reason);
      if (!user_.canAsk()) return notWritten();
      if (user_.ask("What now? (e)dit again, (d)iscard: ", "ed", 0) != 'e') return notWritten();
      continue;
    }
    const Bytes& bytes = std::get<Bytes>(encoding);
    const std::string_view before = expected.exists ? expected.bytes : kNewFileBytes;
    if (bytes == before && (expected.exists || !opened.content.exists)) {
      user_.say("oblimaru-edit: no changes made to " + shownFileName(name_));
      return kEditWritten;
    }
    bool errors = false;
    if (bytes != approved && showFindings(bytes, errors)) {
      if (!user_.canAsk()) return notWritten();
      // Errors need a deliberate answer; warnings go back to the editor on
      // Enter alone.
      const char answer =
          errors ? user_.ask("What now? (e)dit again, (w)rite anyway, (d)iscard: ", "ewd", 0)
                 : user_.ask("What now? (e)dit again, (w)rite anyway, (d)iscard [e]: ", "ewd", 'e');
      if (answer == 'e') continue;
      if (answer != 'w') return notWritten();
      approved = bytes;
    }
    const EditTarget::Result result = target_.write(expected, bytes, opened.repaired, user_);
    switch (result.outcome) {
      case EditTarget::Outcome::Written:
        user_.say(
            "oblimaru-edit: " + shownFileName(name_) + " written" +
            (opened.repaired ? ", the original kept as " + shownFileName(name_ + ".bak") : ""));
        return kEditWritten;
      case EditTarget::Outcome::GaveUp:
        return notWritten();
      case EditTarget::Outcome::Changed: {
        showChange(expected, result.now);
        if (!user_.canAsk()) return notWritten();
        const char answer = user_.ask(
            "What now? (e)dit again (then saved over the file as it is now), (w)rite over it, "
            "(d)iscard: ",
            "ewd", 0);
        if (answer != 'e' && answer != 'w') return notWritten();
        if (answer == 'e' && expected.exists && result.now.exists) {
          auto was = codec_.decode(expected.bytes);
          auto now = codec_.decode(result.now.bytes);
          if (std::holds_alternative<DecodedFile>(was) &&
              std::holds_alternative<DecodedFile>(now)) {
            if (auto carried = withNewFirstLine(std::get<DecodedFile>(was).text,
                                                std::get<DecodedFile>(now).text, text)) {
              text = std::move(*carried);
              user_.say("oblimaru-edit: line 1 is now the file's new line 1");
            }
          }
        }
        expected = result.now;
        editNow = answer == 'e';
        continue;
      }
      case EditTarget::Outcome::Failed:
        if (!user_.canAsk()) return notWritten();
        if (user_.ask("What now? (e)dit again, (d)iscard: ", "ed", 0) != 'e') return notWritten();
        continue;
    }
  }
}

}  // namespace oblimaru
