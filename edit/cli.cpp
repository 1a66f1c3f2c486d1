#include "edit/cli.h"

#include "edit/checker_findings.h"
#include "edit/edit_session.h"
#include "edit/platform.h"
#include "edit/store_target.h"
#include "envfile/file_store.h"
#include "envfile/file_writers.h"
#include "oblimaru_version.h"
#include "text/file_name.h"

namespace oblimaru {

namespace {

constexpr std::string_view kHelp =
    "Usage: oblimaru-edit [--repair] FILE\n"
    "       oblimaru-edit -l [--repair] FILE\n"
    "\n"
    "Edits the OBLIMARU environment file FILE in your own editor, as ordinary text in\n"
    "your terminal's character set, and writes it back in the file's own form\n"
    "(Shift-JIS, code page 932, with CR LF line ends) under the same lock as the run.\n"
    "A file that does not exist starts as its two header lines and is created\n"
    "readable by you alone. When you save, the text is checked as oblimaru-check\n"
    "checks it; errors and warnings are shown and you are asked what to do.\n"
    "\n"
    "The editor is $VISUAL, else $EDITOR, else sensible-editor, else vi; its value is\n"
    "a command line for /bin/sh, given the file to edit after it.\n"
    "\n"
    "Options:\n"
    "  -l          print the file as text and end\n"
    "  --repair    open a file written by mistake in UTF-8, with LF-only or CR CR LF\n"
    "              line ends or with a byte-order mark, converted, without asking;\n"
    "              when saved the original is kept as FILE.bak\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Exit status: 0 written or nothing changed, 1 discarded or not written\n"
    "(a file that cannot be edited as text, an error with no terminal to ask),\n"
    "3 trouble (wrong arguments, a file that cannot be read).\n";

// As root, a file anyone else may change is not edited (the run would not
// run it either): which component, why, and how to mend it.
std::string rootRefusalMessage(OtherWriter writer, const std::string& name) {
  // Names as a shell takes them back, never their raw bytes.
  writer.path = shownFileName(writer.path);
  const std::string shownName = shownFileName(name);
  std::string fix;
  switch (writer.kind) {
    case OtherWriter::Kind::Owner:
      fix = "sudo -u " + writer.name + " oblimaru-edit " + shownName;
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
  return "oblimaru-edit: " + shownName + " is not edited as root: " + otherWriterReason(writer) +
         ", so others may change the commands root would run\n  fix: " + fix;
}

}  // namespace

int runEditProgram(const std::vector<std::string>& args) {
  bool list = false, repair = false, optionsEnd = false;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
      files.push_back(arg);
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "--help" || arg == "-h") {
      writeOut(kHelp);
      return kEditWritten;
    } else if (arg == "--version") {
      writeOut("oblimaru-edit " + std::string(kProjectVersion) + "\n");
      return kEditWritten;
    } else if (arg == "-l") {
      list = true;
    } else if (arg == "--repair") {
      repair = true;
    } else {
      terminalUser()->say("oblimaru-edit: unknown option " + arg +
                          "\nUsage: oblimaru-edit [-l] [--repair] FILE (see --help)");
      return kEditTrouble;
    }
  }
  const auto user = terminalUser();
  if (files.size() != 1) {
    user->say("Usage: oblimaru-edit [-l] [--repair] FILE (see --help)");
    return kEditTrouble;
  }
  const std::string& name = files[0];
  if (!list) {
    if (const std::optional<OtherWriter> writer = rootRefusal(name)) {
      user->say(rootRefusalMessage(*writer, name));
      return kEditTrouble;
    }
  }
  Cp932Codec charset(editorCharset());
  if (!charset.usable()) {
    user->say("oblimaru-edit: cannot convert between Shift-JIS and " + charset.name());
    return kEditTrouble;
  }
  StoreTarget target(platformFileStore(), name, storeTargetPlatform());
  const auto editor = systemEditor(name);
  EditSession session(name, target, *editor, *user, charset, checkerFindings);
  const EditOptions options{repair};
  if (list) return session.list(options, writeOut);
  return session.edit(options);
}

}  // namespace oblimaru
