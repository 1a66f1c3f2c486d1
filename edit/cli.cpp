#include "edit/cli.h"

#include "calendar/calendar.h"
#include "edit/again.h"
#include "edit/checker_findings.h"
#include "edit/edit_session.h"
#include "edit/messages.h"
#include "edit/platform.h"
#include "edit/store_target.h"
#include "envfile/file_store.h"
#include "envfile/file_writers.h"
#include "oblimaru_version.h"
#include "text/file_name.h"

namespace oblimaru {

namespace {

// As root, a file anyone else may change is not edited (the run would not
// run it either): which component, why, and how to mend it.
std::string rootRefusalMessage(const OtherWriter& writer, const std::string& name) {
  std::string fix;
  switch (writer.kind) {
    case OtherWriter::Kind::Owner:
      fix = "sudo -u " + writer.name + " oblimaru-edit " + name;
      break;
    case OtherWriter::Kind::Others:
    case OtherWriter::Kind::Group:
      fix = "chmod go-w " + writer.path;
      break;
    case OtherWriter::Kind::AclUser:
      fix = "setfacl -x u:" + writer.name + " " + writer.path;
      break;
    case OtherWriter::Kind::AclGroup:
      fix = "setfacl -x g:" + writer.name + " " + writer.path;
      break;
  }
  return "oblimaru-edit: " + name + " is not edited as root: " + otherWriterReason(writer) +
         ", so others may change the commands root would run\n  fix: " + fix;
}

}  // namespace

int runEditProgram(const std::vector<std::string>& args) {
  const EditMessages say(japaneseMessages());
  const auto user = terminalUser();
  bool list = false, repair = false, again = false, optionsEnd = false;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
      files.push_back(arg);
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "--help" || arg == "-h") {
      writeOut(say(EditText::Help));
      return kEditWritten;
    } else if (arg == "--version") {
      writeOut("oblimaru-edit " + std::string(kProjectVersion) + "\n");
      return kEditWritten;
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
  if (files.size() != 1 || (again && (list || repair))) {
    user->say(say(EditText::Usage));
    return kEditTrouble;
  }
  const std::string& name = files[0];
  // The name as the messages and the fix lines show it: as given (relative
  // stays relative), quoted where a shell would need it, so it can be pasted.
  const std::string shown = shownFileName(name);
  if (!list) {
    if (const std::optional<OtherWriter> writer = rootRefusal(name)) {
      user->say(rootRefusalMessage(*writer, shown));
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
  EditSession session(
      name, target, *editor, *user, charset,
      [&](const Bytes& bytes) { return checkerFindings(bytes, shown, japanese); }, say);
  const EditOptions options{repair};
  if (list) return session.list(options, writeOut);
  return session.edit(options);
}

}  // namespace oblimaru
