// Who besides a user may change a file: the file and every directory a
// lookup of its name passes through. Whoever may write one of them may write
// the commands a run of the file starts, so a run or an edit as root refuses
// a file anyone but root may change (as OpenSSH's StrictModes refuses a
// key file), and oblimaru-check reports the same facts for any user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text/bytes.h"

namespace oblimaru {

// One way someone else may change a file or a directory on its path.
struct OtherWriter {
  enum class Kind {
    Owner,     // owned by another user (`name`)
    Others,    // writable by every user
    Group,     // writable by its group (`name`), which has members besides its owner
    AclUser,   // writable by a named user of its access ACL (`name`)
    AclGroup,  // writable by a named group of its access ACL (`name`)
  };
  Kind kind = Kind::Others;
  std::string path;  // the file or directory, absolute, as met on the way
  std::string name;  // the user or group, by name (its number when it has none)
};

// Everyone but `self` and root who may change the file `name` (relative to
// the working directory) or a directory on the way to it: every directory of
// the name as given and of the file it resolves to, up to "/", each
// directory that holds a symbolic link on the way included. A file that does
// not exist is judged by its directories. A directory with the sticky bit
// lets its group and others add names but not replace ours: only its owner
// counts there. A group only its owner is in (a user private group) counts
// for nothing. An owner a user namespace does not map (the overflow id)
// counts as root. POSIX only; each component is reported once, in path order.
std::vector<OtherWriter> otherWriters(const std::string& name, std::uint32_t self);

// "/srv/day is writable by others", "/srv/day/daily.env is owned by the user
// bob": what makes the component unsafe, in English.
std::string otherWriterReason(const OtherWriter& writer);

// When the effective user is root, the first way someone else may change the
// file `name` (as the run was given it); nothing for any other user, and
// nothing on Windows, which has no such user (oblimaru-check reports a
// file's access lists there).
std::optional<OtherWriter> rootRefusal(const Bytes& name);

}  // namespace oblimaru
