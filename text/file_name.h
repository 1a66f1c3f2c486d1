// File names as the programs' messages show them: a name's bytes never reach
// a terminal or a log raw, and a shown name can be pasted back into a shell.
#pragma once

#include <string>
#include <string_view>

namespace oblimaru {

// The name as `ls --quoting-style=shell-escape` shows it: as it is when the
// shell takes it as one plain word; in single quotes when the shell would
// split or expand it (a blank, a quote, one of !"$&'()*;<=>?[\^`|, a # or ~
// at the start; in double quotes when it holds a ' but nothing special
// there); as $'...' when it holds a control character (C0, DEL, C1 U+0080 to
// U+009F) or bytes that are not UTF-8, each such byte written \xHH.
std::string shellEscaped(std::string_view name);

// A file name (in the bytes the program was given it) as its messages show
// it: shell-escaped on POSIX; on Windows as it is, since its names hold no
// control character and cmd.exe quotes otherwise.
std::string shownFileName(std::string_view name);

}  // namespace oblimaru
