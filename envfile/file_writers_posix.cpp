// Who may change a file, from the file system's own answers: owners, mode
// bits and access ACLs of the file and of every directory its name passes
// through, the symbolic links on the way resolved one by one.
#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "envfile/file_writers.h"
#include "sys/fd_posix.h"
#include "sys/path_posix.h"

namespace oblimaru {

namespace {

// More links than this on one name is a loop (the kernel's own bound).
constexpr int kMaxLinks = 40;

std::string absolute(const std::string& name) {
  if (name.starts_with("/")) return name;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return name;
  const std::string base = cwd;
  return base == "/" ? "/" + name : base + "/" + name;
}

std::string userName(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw ? pw->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return gr ? gr->gr_name : std::to_string(gid);
}

// The first bytes of a small file of /proc; empty when it cannot be read.
std::string readProcFile(const char* path) {
  UniqueFd fd(retryOnEintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
  if (!fd) return {};
  char buffer[256];
  const ssize_t n = retryOnEintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Ids that count as the user's own: the user, root, and in a user namespace
// the overflow id the kernel shows for every id the namespace does not map
// (the host's files in a rootless container or sandbox).
class Trusted {
 public:
  explicit Trusted(uid_t self) : self_(self) {
    unsigned long inside = 0, outside = 0, count = 4294967295UL;
    // The initial namespace maps every id onto itself. A map that cannot be
    // read (no /proc) trusts no overflow id: 65534 is then nobody, a user.
    const std::string map = readProcFile("/proc/self/uid_map");
    const bool initial = map.empty() ||
                         std::sscanf(map.c_str(), "%lu %lu %lu", &inside, &outside, &count) != 3 ||
                         (inside == 0 && outside == 0 && count == 4294967295UL);
    if (!initial) {
      unmappedUid_ = readId("/proc/sys/kernel/overflowuid");
      unmappedGid_ = readId("/proc/sys/kernel/overflowgid");
    }
  }
  bool user(uid_t uid) const {
    return uid == self_ || uid == 0 || (unmappedUid_ && uid == *unmappedUid_);
  }
  bool unmappedGroup(gid_t gid) const { return unmappedGid_ && gid == *unmappedGid_; }

 private:
  static std::optional<unsigned long> readId(const char* path) {
    unsigned long id = 65534;
    std::sscanf(readProcFile(path).c_str(), "%lu", &id);
    return id;
  }
  uid_t self_;
  std::optional<unsigned long> unmappedUid_, unmappedGid_;
};

// A group no one but the owner is in (a user private group), or one the
// namespace does not map: its write permission gives no one else anything.
bool groupOfOwnerOnly(gid_t gid, uid_t owner, const Trusted& trusted) {
  if (trusted.unmappedGroup(gid)) return true;
  const group* gr = ::getgrgid(gid);
  if (gr == nullptr) return false;
  const std::string name = gr->gr_name;
  const bool noMembers = gr->gr_mem == nullptr || gr->gr_mem[0] == nullptr;
  const passwd* pw = ::getpwuid(owner);
  return pw != nullptr && pw->pw_gid == gid && name == pw->pw_name && noMembers;
}

// The access ACL of `path`, beyond what the mode bits say: the owning
// group's write as the ACL gives it (the mode's group bits are the mask
// then) and the named users and groups that may write, the mask applied.
// False when the file has no ACL beyond its mode bits.
bool aclWriters(const std::string& path, const struct stat& st, const Trusted& trusted,
                std::vector<OtherWriter>& out) {
  acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return false;
  bool extended = false, maskAllows = true, groupAllows = false;
  std::vector<OtherWriter> named;
  acl_entry_t entry;
  for (int id = ACL_FIRST_ENTRY; ::acl_get_entry(acl, id, &entry) == 1; id = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t perms;
    if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &perms) != 0) continue;
    const bool allows = ::acl_get_perm(perms, ACL_WRITE) == 1;
    if (tag == ACL_MASK) {
      extended = true;
      maskAllows = allows;
    }
    if (tag == ACL_GROUP_OBJ) groupAllows = allows;
    if (!allows || (tag != ACL_USER && tag != ACL_GROUP)) continue;
    void* qualifier = ::acl_get_qualifier(entry);
    if (qualifier == nullptr) continue;
    if (tag == ACL_USER) {
      const uid_t uid = *static_cast<uid_t*>(qualifier);
      if (!trusted.user(uid)) named.push_back({OtherWriter::Kind::AclUser, path, userName(uid)});
    } else {
      const gid_t gid = *static_cast<gid_t*>(qualifier);
      if (!groupOfOwnerOnly(gid, st.st_uid, trusted)) {
        named.push_back({OtherWriter::Kind::AclGroup, path, groupName(gid)});
      }
    }
    ::acl_free(qualifier);
  }
  ::acl_free(acl);
  if (!extended) return false;
  if (maskAllows && groupAllows && !groupOfOwnerOnly(st.st_gid, st.st_uid, trusted)) {
    out.push_back({OtherWriter::Kind::Group, path, groupName(st.st_gid)});
  }
  if (maskAllows) out.insert(out.end(), named.begin(), named.end());
  return true;
}

void writersOf(const std::string& path, const struct stat& st, const Trusted& trusted,
               std::vector<OtherWriter>& out) {
  if (!trusted.user(st.st_uid)) {
    out.push_back({OtherWriter::Kind::Owner, path, userName(st.st_uid)});
  }
  // In a directory with the sticky bit others may add names, not replace ours.
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return;
  if (st.st_mode & S_IWOTH) out.push_back({OtherWriter::Kind::Others, path, ""});
  if (aclWriters(path, st, trusted, out)) return;
  if ((st.st_mode & S_IWGRP) && !groupOfOwnerOnly(st.st_gid, st.st_uid, trusted)) {
    out.push_back({OtherWriter::Kind::Group, path, groupName(st.st_gid)});
  }
}

void pushComponents(const std::string& path, std::vector<std::string>& stack) {
  // Pushed last to first, so that the first component comes off first.
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    if (end > begin) stack.push_back(path.substr(begin, end - begin));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

// Resolves the absolute `path` one component at a time, as the kernel does,
// noting each directory that holds a symbolic link on the way. Returns the
// name it resolves to (what is missing, lexically).
std::string resolve(const std::string& path, std::vector<std::string>& linkDirectories) {
  std::vector<std::string> todo;
  pushComponents(path, todo);
  std::string at = "/";
  int links = 0;
  bool missing = false;
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      at = dirOf(at);
      continue;
    }
    std::string next = at;
    if (next != "/") next += '/';
    next += part;
    struct stat st;
    if (!missing && ::lstat(next.c_str(), &st) != 0) missing = true;
    if (!missing && S_ISLNK(st.st_mode) && links < kMaxLinks) {
      ++links;
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
      if (n > 0 && static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        linkDirectories.push_back(at);
        if (target.starts_with("/")) at.assign(1, '/');
        pushComponents(target, todo);
        continue;
      }
    }
    at = next;
  }
  return at;
}

void withDirectories(const std::string& path, std::vector<std::string>& out) {
  out.push_back(path);
  for (std::string dir = dirOf(path);; dir = dirOf(dir)) {
    out.push_back(dir);
    if (dir == "/" || dir == ".") break;
  }
}

}  // namespace

std::vector<OtherWriter> otherWriters(const std::string& name, std::uint32_t self) {
  const Trusted trusted(static_cast<uid_t>(self));
  const std::string path = absolute(name);
  std::vector<std::string> linkDirectories;
  const std::string resolved = resolve(path, linkDirectories);
  std::vector<std::string> paths;
  withDirectories(path, paths);
  withDirectories(resolved, paths);
  for (const std::string& dir : linkDirectories) withDirectories(dir, paths);

  std::vector<OtherWriter> out;
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (const std::string& each : paths) {
    struct stat st;
    if (::stat(each.c_str(), &st) != 0) continue;  // not there: judged by its directory
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    bool met = false;
    for (const auto& s : seen) met = met || s == id;
    if (met) continue;
    seen.push_back(id);
    writersOf(each, st, trusted, out);
  }
  return out;
}

std::optional<OtherWriter> rootRefusal(const Bytes& name) {
  if (::geteuid() != 0) return std::nullopt;
  std::vector<OtherWriter> writers = otherWriters(name, 0);
  if (writers.empty()) return std::nullopt;
  return std::move(writers.front());
}

}  // namespace oblimaru
