/*
 * Shows names on POSIX by handing them straight to shellEscaped.
 */
#include "text/file_name.h"

namespace oblimaru {

std::string shownFileName(std::string_view name) { return shellEscaped(name); }

}  // namespace oblimaru
