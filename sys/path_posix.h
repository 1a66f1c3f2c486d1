// The two halves of a POSIX path name, as the platform files of every folder
// split it: the directory that holds the last component, and that component.
#pragma once

#include <string>

namespace oblimaru {

// The directory part of a name: "." for a bare name, "/" for one in the root.
inline std::string dirOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The last component of a name.
inline std::string baseOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace oblimaru
