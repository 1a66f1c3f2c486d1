// oblimaru-check on POSIX: the file read without a lock, its permissions and
// ACLs along the path, the lock as /proc/locks lists it, and the terminal.
#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <pwd.h>
#include <sys/acl.h>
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
#include "envfile/file_fault.h"
#include "envfile/file_posix.h"
#include "gen/cp932.h"
#include "gen/fd_posix.h"

namespace oblimaru::check {

namespace {

std::string dirOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string userName(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw ? pw->pw_name : std::to_string(uid);
}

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

// The named users and groups of the access ACL that may write (or read), the
// mask applied.
void aclHolders(const std::string& path, acl_perm_t perm, uid_t owner,
                std::vector<std::pair<std::string, std::string>>& out) {
  acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return;
  bool maskAllows = true;
  std::vector<std::pair<std::string, std::string>> found;
  acl_entry_t entry;
  for (int id = ACL_FIRST_ENTRY; ::acl_get_entry(acl, id, &entry) == 1; id = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t perms;
    if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &perms) != 0) continue;
    const bool allows = ::acl_get_perm(perms, perm) == 1;
    if (tag == ACL_MASK) maskAllows = allows;
    if (!allows || (tag != ACL_USER && tag != ACL_GROUP)) continue;
    void* qualifier = ::acl_get_qualifier(entry);
    if (qualifier == nullptr) continue;
    if (tag == ACL_USER && *static_cast<uid_t*>(qualifier) != owner) {
      const std::string name = userName(*static_cast<uid_t*>(qualifier));
      found.emplace_back("the user " + name + " (ACL)", "u:" + name);
    } else if (tag == ACL_GROUP) {
      const std::string name = groupName(*static_cast<gid_t*>(qualifier));
      found.emplace_back("the group " + name + " (ACL)", "g:" + name);
    }
    ::acl_free(qualifier);
  }
  ::acl_free(acl);
  if (maskAllows) out.insert(out.end(), found.begin(), found.end());
}

std::string japaneseWho(const std::string& who) {
  if (who == "others") return "他のユーザー";
  if (who.starts_with("the group ")) return "グループ " + who.substr(10);
  if (who.starts_with("the user ")) return "ユーザー " + who.substr(9);
  return who;
}

// Who besides the user may change the file or directory at `path`. In a
// directory with the sticky bit others may add names but not replace ours.
void writersOf(const std::string& path, bool isFile, uid_t self, FileFacts& facts) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  auto add = [&](const std::string& who, const std::string& fix) {
    facts.writable.push_back({path, who, japaneseWho(who), fix});
  };
  if (st.st_uid != self && st.st_uid != 0) {
    add("the user " + userName(st.st_uid) + " (its owner)",
        "keep the file in a directory of your own");
  }
  const bool sticky = !isFile && (st.st_mode & S_ISVTX) != 0;
  if (sticky) return;
  if (st.st_mode & S_IWOTH) add("others", "chmod o-w " + path);
  if ((st.st_mode & S_IWGRP) && !privateGroupOf(st.st_gid, st.st_uid) &&
      !::acl_extended_file(path.c_str())) {
    add("the group " + groupName(st.st_gid), "chmod g-w " + path);
  }
  std::vector<std::pair<std::string, std::string>> holders;
  aclHolders(path, ACL_WRITE, st.st_uid, holders);
  for (const auto& [who, entry] : holders) {
    std::string fix = "setfacl -x ";
    fix += entry;
    fix += ' ';
    fix += path;
    add(who, fix);
  }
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
    out.errorNumber =
        out.absent ? readerErrorNumber(FileFault::Absent) : readerErrorForErrno(error);
    out.reason = std::strerror(error);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.errorNumber =
        readerErrorNumber(S_ISDIR(st.st_mode)                            ? FileFault::IsDirectory
                          : (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) ? FileFault::DeviceNode
                                                                         : FileFault::NotRegular);
    out.reason = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
    return out;
  }
  // Read only, never locked: a lock, even a probe, would make a run that
  // starts at this instant end quietly.
  UniqueFd fd(retryOnEintr(
      [&] { return ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
  if (!fd) {
    out.errorNumber = readerErrorForErrno(errno);
    out.reason = std::strerror(errno);
    return out;
  }
  Bytes bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = retryOnEintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) {
      out.errorNumber = readerErrorForErrno(errno);
      out.reason = std::strerror(errno);
      return out;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  out.bytes = std::move(bytes);
  return out;
}

FileFacts factsOf(const std::string& name) {
  FileFacts facts;
  const uid_t self = ::geteuid();
  const std::string path = absolute(name);
  std::vector<std::string> paths{path};
  for (std::string dir = dirOf(path);; dir = dirOf(dir)) {
    paths.push_back(dir);
    if (dir == "/" || dir == ".") break;
  }
  // The file a symbolic link names, and the directories on its way, count too.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    const std::string resolved = real;
    std::free(real);
    if (resolved != path) {
      paths.push_back(resolved);
      for (std::string dir = dirOf(resolved);; dir = dirOf(dir)) {
        paths.push_back(dir);
        if (dir == "/") break;
      }
    }
  }
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (std::find(seen.begin(), seen.end(), paths[i]) != seen.end()) continue;
    seen.push_back(paths[i]);
    struct stat st;
    const bool isFile = ::stat(paths[i].c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    writersOf(paths[i], isFile, self, facts);
  }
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

namespace {

void writeConverted(int fd, std::string_view utf8) {
  static const std::string set = localeCharset();
  std::string out;
  if (set == "UTF-8" || set == "utf8" || set == "ANSI_X3.4-1968" || set.empty()) {
    out = utf8;
  } else {
    iconv_t cd = ::iconv_open(set.c_str(), "UTF-8");
    if (reinterpret_cast<std::intptr_t>(cd) == -1) {  // iconv_open's (iconv_t)-1
      out = utf8;
    } else {
      char* in = const_cast<char*>(utf8.data());
      std::size_t inLeft = utf8.size();
      std::string buffer(utf8.size() * 2 + 16, '\0');
      while (inLeft > 0) {
        char* o = buffer.data();
        std::size_t outLeft = buffer.size();
        const std::size_t r = ::iconv(cd, &in, &inLeft, &o, &outLeft);
        out.append(buffer.data(), buffer.size() - outLeft);
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
          // A character the terminal's set lacks: one '?' for the whole character.
          out += '?';
          do {
            ++in;
            --inLeft;
          } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
        }
      }
      ::iconv_close(cd);
    }
  }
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
