/*
 * Turns the command line into one edit, one listing or one resumed edit, and returns its exit
 * status. Words are parsed first, then root's check of who else may write the file runs, and only
 * then does runAgain take over or a character set, a target and an editor get built for an
 * EditSession. One EditMessages object words what is told to the user on each of these paths.
 */
#include "edit/cli.h"

#include "calendar/calendar.h"
#include "edit/again.h"
#include "edit/checker_findings.h"
#include "edit/edit_session.h"
#include "edit/messages.h"
#include "edit/platform.h"
#include "edit/store_target.h"
#include "envfile/file_writers.h"
#include "envfile/store/file_store.h"
#include "oblimaru_version.h"
#include "text/file_name.h"

namespace oblimaru::edit {

namespace {

// As root, a file anyone else may change is not edited (the run would not
// run it either): which component, why, and how to mend it, each name shown
// so that the fix can be pasted.
std::string rootRefusalMessage(const OtherWriter& writer, const std::string& name,
                               const EditMessages& say) {
  const std::string path = shownFileName(writer.path);
  // Stays as it is for Kind::Others, whose case sets only the fix; the other kinds replace it.
  EditText reason = EditText::WriterOthers;
  std::string fix;
  switch (writer.kind) {
    case OtherWriter::Kind::Owner:
      reason = EditText::WriterOwner;
      // An owner can give write permission back at will, so no chmod helps here: the fix runs the
      // editor as that owner, on the file as named rather than on the component found.
      fix = "sudo -u " + shellEscaped(writer.name) + " oblimaru-edit " + name;
      break;
    case OtherWriter::Kind::Others:
      fix = "chmod go-w " + path;
      break;
    case OtherWriter::Kind::Group:
      reason = EditText::WriterGroup;
      fix = "chmod go-w " + path;
      break;
    case OtherWriter::Kind::AclUser:
      reason = EditText::WriterAclUser;
      fix = "setfacl -x u:" + shellEscaped(writer.name) + " " + path;
      break;
    case OtherWriter::Kind::AclGroup:
      reason = EditText::WriterAclGroup;
      fix = "setfacl -x g:" + shellEscaped(writer.name) + " " + path;
      break;
  }
  return say(EditText::RootRefused, {name, say(reason, {path, shellEscaped(writer.name)})}) + "\n" +
         say(EditText::RootFix, {fix});
}

}  // namespace

int runEditProgram(const std::vector<std::string>& args) {
  const EditMessages say(japaneseMessages(), utf8ToEditorCharset);
  const auto user = terminalUser();
  bool list = false, repair = false, again = false, optionsEnd = false;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    // A lone "-" and an empty word count as file names, and after "--" so does every word: "-- -l"
    // edits a file named -l.
    if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
      files.push_back(arg);
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "--help" || arg == "-h") {
      writeOut(say(EditText::Help));
      return kEditAnswered;
    } else if (arg == "--version") {
      writeOut("oblimaru-edit " + std::string(kProjectVersion) + "\n");
      return kEditAnswered;
    } else if (arg == "-l") {
      list = true;
    } else if (arg == "--repair") {
      repair = true;
    } else if (arg == "--again") {
      again = true;
    } else {
      user->say(say(EditText::UnknownOption, {arg}) + "\n" + say(EditText::Usage));
      return kEditTrouble;
    }
  }
  // Also reached with no file at all, since files is then empty.
  if (files.size() != 1 || (again && (list || repair))) {
    user->say(say(EditText::Usage));
    return kEditTrouble;
  }
  const std::string& name = files[0];
  // The name as the messages and the fix lines show it: as given (relative
  // stays relative), quoted where a shell would need it, so it can be pasted.
  const std::string shown = shownFileName(name);
  // A listing skips this check. --again cannot, as it was refused together with -l above.
  if (!list) {
    if (const std::optional<OtherWriter> writer = rootRefusal(name)) {
      user->say(rootRefusalMessage(*writer, shown, say));
      return kEditTrouble;
    }
  }
  if (again) return runAgain(platformFileStore(), name, shown, systemClock(), *user, say);
  Cp932Codec charset(editorCharset());
  if (!charset.usable()) {
    user->say(say(EditText::CannotConvertCharset, {charset.name()}));
    return kEditTrouble;
  }
  StoreTarget target(platformFileStore(), name, storeTargetPlatform(), name, say);
  const auto editor = systemEditor(name, say);
  const bool japanese = say.japanese();
  // The lambda holds name, japanese and say by reference; they outlive the session, being declared
  // before it. Findings are converted here because the session puts their words into its own lines
  // as arguments.
  EditSession session(
      name, target, *editor, *user, charset,
      [&](const Bytes& bytes) {
        auto findings = checkerFindings(bytes, name, japanese);
        for (EditFinding& finding : findings) {
          finding.message = say.converted(finding.message);
          finding.fix = say.converted(finding.fix);
        }
        return findings;
      },
      say);
  const EditOptions options{repair};
  // The options count here too: with --repair a file in a mistaken form is listed as converted,
  // without it the listing is refused and no question asked.
  if (list) return session.list(options, writeOut);
  return session.edit(options);
}

}  // namespace oblimaru::edit
