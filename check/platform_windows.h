// The Windows side of oblimaru-check, for its own tests.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace oblimaru::check {

// A group of users that is not the file's owner (Everyone, Authenticated
// Users, Users, Guests) and the rights an access list gives it: allowed
// rights less those denied before them, in the list's order, generic rights
// mapped to the file rights, inherit-only entries skipped. A denial for
// Everyone holds for every group; a NULL list gives Everyone every right.
struct GroupAccess {
  std::string name;  // "Everyone", as icacls shows it
  std::string sid;   // "S-1-1-0", for icacls /remove:g *SID
  ACCESS_MASK rights = 0;
};
std::vector<GroupAccess> groupAccess(const ACL* acl);

// The rights that let a group change what a run reads: on the file, writing
// its data, its access list or its owner; on a folder on its path, deleting
// or renaming what it holds, its access list or its owner.
inline constexpr ACCESS_MASK kFileWriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER;
inline constexpr ACCESS_MASK kFolderWriteRights = FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER;

}  // namespace oblimaru::check
