// oblimaru-check on POSIX: the file read without a lock, its permissions and
// ACLs along the path, the lock as /proc/locks lists it, and the terminal.
#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "check/platform.h"
#include "envfile/file_writers.h"
#include "envfile/store/file_fault.h"
#include "envfile/store/file_posix.h"
#include "sys/fd_posix.h"
#include "sys/path_posix.h"
#include "text/cp932.h"
#include "text/file_name.h"
#include "text/locale_charset_posix.h"

namespace oblimaru::check {

namespace {

std::string groupName(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return gr ? gr->gr_name : std::to_string(gid);
}

// A group that only its owner can be in (a user private group): its write
// permission gives no one else anything.
bool privateGroupOf(gid_t gid, uid_t owner) {
  const group* gr = ::getgrgid(gid);
  const passwd* pw = ::getpwuid(owner);
  if (gr == nullptr || pw == nullptr || pw->pw_gid != gid) return false;
  return std::strcmp(gr->gr_name, pw->pw_name) == 0 &&
         (gr->gr_mem == nullptr || gr->gr_mem[0] == nullptr);
}

std::string japaneseWho(const std::string& who) {
  if (who == "others") return "他のユーザー";
  if (who.starts_with("the group ")) return "グループ " + who.substr(10);
  if (who.starts_with("the user ")) return "ユーザー " + who.substr(9);
  return who;
}

// A way someone else may change the file as the report words it, with the
// command that takes the permission away.
WritableBy writableBy(const OtherWriter& w) {
  const std::string shown = shownFileName(w.path);
  std::string who, fix;
  switch (w.kind) {
    case OtherWriter::Kind::Owner:
      who = "the user " + w.name + " (its owner)";
      fix = "keep the file in a directory of your own";
      break;
    case OtherWriter::Kind::Others:
      who = "others";
      fix = "chmod o-w " + shown;
      break;
    case OtherWriter::Kind::Group:
      who = "the group " + w.name;
      fix = "chmod g-w " + shown;
      break;
    case OtherWriter::Kind::AclUser:
      who = "the user " + w.name + " (ACL)";
      fix = "setfacl -x u:" + w.name + " " + shown;
      break;
    case OtherWriter::Kind::AclGroup:
      who = "the group " + w.name + " (ACL)";
      fix = "setfacl -x g:" + w.name + " " + shown;
      break;
  }
  return {shown, who, japaneseWho(who), fix};
}

// The process that holds a lock on the file now, as the kernel lists it.
std::optional<long> lockHolder(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  std::string line;
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string id, type, mode, access, pid, file;
    if (!(words >> id >> type)) continue;
    if (type == "->") words >> type;  // a waiting lock
    if (words >> mode >> access >> pid >> file && file == wanted) return std::atol(pid.c_str());
  }
  return std::nullopt;
}

std::string absolute(const std::string& name) {
  if (name.starts_with("/")) return name;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return name;
  return std::string(cwd) + "/" + name;
}

}  // namespace

std::vector<std::string> commandArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

FileBytes readWholeFile(const std::string& name) {
  FileBytes out;
  if (auto bad = checkFileName(name)) {
    out.openFailure = {*bad, false};
    out.errorNumber = readerErrorNumber(*bad);
    out.reason = *bad == FileFault::BadName ? "the name holds a control character or a wildcard"
                                            : "the name is a device name";
    return out;
  }
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) {
    const int error = errno;
    struct stat dir;
    out.absent = error == ENOENT && ::stat(dirOf(name).c_str(), &dir) == 0 && S_ISDIR(dir.st_mode);
    // As the store tells a name it cannot find: only a file absent from a
    // directory that exists is created.
    FileFault fault = faultFromErrno(error);
    if (error == ENOENT) {
      struct stat link;
      fault = !name.empty() && name.back() == '/' ? FileFault::MissingDirectory
              : ::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode) ? FileFault::DanglingLink
              : out.absent                                                 ? FileFault::Absent
                           : FileFault::MissingDirectory;
    }
    out.absent = fault == FileFault::Absent;
    out.openFailure = {fault, false};
    out.errorNumber = readerErrorNumber(fault);
    out.reason = std::strerror(error);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    const FileFault fault = S_ISDIR(st.st_mode)                            ? FileFault::IsDirectory
                            : (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) ? FileFault::DeviceNode
                                                                           : FileFault::NotRegular;
    out.openFailure = {fault, true};
    out.errorNumber = readerErrorNumber(fault);
    out.reason = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
    return out;
  }
  // Read only, never locked: a lock, even a probe, would make a run that
  // starts at this instant end quietly.
  UniqueFd fd(retryOnEintr(
      [&] { return ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
  if (!fd) {
    out.openFailure = {faultFromErrno(errno), true};
    out.errorNumber = readerErrorForErrno(errno);
    out.reason = std::strerror(errno);
    return out;
  }
  // Straight into a buffer of the file's size (one more byte to see its
  // end), growing only for a file that grows meanwhile: no copy of the
  // bytes, no second buffer at the peak.
  Bytes bytes;
  struct stat opened;
  const std::uint64_t expected = ::fstat(fd.get(), &opened) == 0 && opened.st_size > 0
                                     ? static_cast<std::uint64_t>(opened.st_size)
                                     : 0;
  bytes.resize(static_cast<std::size_t>(std::max<std::uint64_t>(expected + 1, 65536)));
  std::size_t size = 0;
  for (;;) {
    if (size == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n =
        retryOnEintr([&] { return ::read(fd.get(), bytes.data() + size, bytes.size() - size); });
    if (n < 0) {
      out.errorNumber = readerErrorForErrno(errno);
      out.reason = std::strerror(errno);
      return out;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  bytes.resize(size);
  out.bytes = std::move(bytes);
  return out;
}

FileFacts factsOf(const std::string& name) {
  FileFacts facts;
  const uid_t self = ::geteuid();
  const std::string path = absolute(name);
  for (const OtherWriter& w : otherWriters(name, self)) facts.writable.push_back(writableBy(w));
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (st.st_mode & S_IROTH) {
      facts.readableBy = "others";
    } else if ((st.st_mode & S_IRGRP) && !privateGroupOf(st.st_gid, st.st_uid)) {
      facts.readableBy = "the group " + groupName(st.st_gid);
    }
    if (facts.readableBy) {
      facts.readableByJa = japaneseWho(*facts.readableBy);
      facts.readableFix = "chmod go-r FILE";
    }
    facts.lockHolder = lockHolder(st);
  }
  return facts;
}

Conversion cp932ToUtf8(std::string_view text) {
  static Cp932Codec codec;
  return codec.fromCp932(text);
}

namespace {

void writeConverted(int fd, std::string_view utf8) {
  // UTF-8 also for the system's bytes (LC_ALL=C): the report is no file's bytes.
  static const std::string set =
      localeSet().kind == LocaleSet::Kind::SystemBytes ? std::string("UTF-8") : localeSet().charset;
  const std::string out = utf8ToCharset(utf8, set);
  for (std::size_t done = 0; done < out.size();) {
    const ssize_t n =
        retryOnEintr([&] { return ::write(fd, out.data() + done, out.size() - done); });
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Terminal openTerminal() {
  std::setlocale(LC_ALL, "");
  Terminal t;
  // The language as the C library chooses messages: LC_ALL, then
  // LC_MESSAGES, then LANG; read from the environment, so that a Japanese
  // locale counts also where its files are not installed.
  const char* language = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      language = value;
      break;
    }
  }
  t.japanese = language != nullptr && std::strncmp(language, "ja", 2) == 0;
  const char* noColour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  t.colour = ::isatty(1) == 1 && (noColour == nullptr || *noColour == '\0') &&
             !(term != nullptr && std::strcmp(term, "dumb") == 0);
  return t;
}

void writeOut(std::string_view utf8) { writeConverted(1, utf8); }
void writeErr(std::string_view utf8) { writeConverted(2, utf8); }

}  // namespace oblimaru::check
