// One edit of an environment file, from the reading to the write: decode it
// (or repair a mistaken form, with the user's yes), hand the text to the
// user's editor, encode what was saved, show the checker's findings and ask,
// and write the new bytes under the file's lock unless the file changed
// meanwhile. The system's parts come in through the interfaces below, so the
// sequence is tested with fakes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "check/severity.h"
#include "edit/codec.h"
#include "edit/messages.h"
#include "edit/repair.h"
#include "text/bytes.h"
#include "text/cp932.h"

namespace oblimaru::edit {

// Exit statuses of oblimaru-edit.
inline constexpr int kEditWritten = 0;     // written, or nothing to write
inline constexpr int kEditAnswered = 0;    // --help or --version: what was asked is shown
inline constexpr int kEditNotWritten = 1;  // discarded, refused, or no one to ask
inline constexpr int kEditTrouble = 3;     // wrong arguments, a file that cannot be read

// At most this many lines with a character the file cannot hold are shown
// for one save.
inline constexpr std::size_t kMostRefusedLines = 100;

// The two lines a new file starts with: a date that is never today, so the
// first run after the edit does the day's work, and the earliest hour 00.
inline constexpr std::string_view kNewFileBytes = "1980-01-01\r\n00\r\n";

// The person at the terminal.
class EditUser {
 public:
  virtual ~EditUser() = default;
  // Tells the user something (a line end is added).
  virtual void say(std::string_view text) = 0;
  // True when there is a terminal to ask on.
  virtual bool canAsk() = 0;
  // Asks until one of `letters` is typed and returns it; Enter alone gives
  // `byDefault` where that is one of them. 0 when the input ends.
  virtual char ask(std::string_view question, std::string_view letters, char byDefault) = 0;
};

// The user's editor.
class TextEditor {
 public:
  virtual ~TextEditor() = default;
  // The text as the user saved it; nullopt when the editor failed or ended
  // with a failure status (it has said why through `user`).
  virtual std::optional<std::string> edit(const std::string& text, EditUser& user) = 0;
};

// The environment file as the edit reads and writes it.
class EditTarget {
 public:
  virtual ~EditTarget() = default;

  struct Content {
    bool exists = false;
    Bytes bytes;
  };
  // The file as it is, read without its lock (a run starting meanwhile must
  // not find it held). Failure: nullopt, the reason said through `user`.
  virtual std::optional<Content> read(EditUser& user) = 0;

  enum class Outcome {
    Written,
    Changed,  // not written: the file is not `expected` any more; `now` is what it is
    Failed,   // not written: the reason has been said
    GaveUp,   // not written: the user gave up waiting for the lock
  };
  struct Result {
    Outcome outcome = Outcome::Failed;
    Content now;
  };
  // Under the file's lock (waiting for a run that holds it, with a message,
  // until the user gives up): when the file is still `expected`, puts
  // `content` in its place, keeping what the file is (a new file is created
  // readable by its owner alone), and first `expected` as NAME.bak when
  // `backup`.
  virtual Result write(const Content& expected, const Bytes& content, bool backup,
                       EditUser& user) = 0;
};

// One finding of the checker, its place in the file's bytes.
struct EditFinding {
  using Severity = check::Severity;
  TextPosition at;
  Severity severity = Severity::Note;
  std::string message;  // in the terminal's character set
  std::string fix;      // how to mend it, one sentence; empty when there is none
};

// The checker's findings for a file's bytes.
using FindingCheck = std::function<std::vector<EditFinding>(const Bytes& bytes)>;

struct EditOptions {
  bool repair = false;  // open a mistaken form converted, without asking
};

class EditSession {
 public:
  // `name` is the file's name as the messages show it.
  EditSession(std::string name, EditTarget& target, TextEditor& editor, EditUser& user,
              Cp932Codec& charset, FindingCheck check,
              const EditMessages& messages = EditMessages());

  // The whole edit; returns the exit status.
  int edit(const EditOptions& options);
  // The decoded file on `out` (as crontab -l); returns the exit status.
  int list(const EditOptions& options, const std::function<void(std::string_view)>& out);

 private:
  struct Opened {
    EditTarget::Content content;  // the file as read
    DecodedFile decoded;
    bool repaired = false;
  };
  // Reads and decodes the file; the exit status when it cannot be opened.
  // A mistaken form is opened converted with --repair, or when the user says
  // yes where `mayAsk`.
  std::variant<Opened, int> open(const EditOptions& options, bool mayAsk);
  // What a save holds that keeps it from being written as it is: the
  // characters that have no place in the file (each line's first) and the
  // checker's findings over the rest, all shown at once at their places in
  // the text, in line order. `bytes` is set when the whole text encodes.
  struct Findings {
    std::optional<Bytes> bytes;
    bool errors = false;  // an error to answer deliberately
    bool asks = false;    // an error or a warning
  };
  Findings findingsOf(const std::string& text, const FileShape& shape, bool check);
  void showChange(const EditTarget::Content& before, const EditTarget::Content& now);
  // "UTF-8 with LF-only line ends", in the messages' language.
  std::string formName(const MistakenForm& form) const;

  std::string name_;
  std::string shown_;     // the name as messages show it
  std::string shownBak_;  // NAME.bak as they show it
  EditTarget& target_;
  TextEditor& editor_;
  EditUser& user_;
  EditCodec codec_;
  FindingCheck check_;
  EditMessages say_;
};

}  // namespace oblimaru::edit
