// A shown name pasted into a shell is the name again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/file_name.h"

namespace oblimaru {
namespace {

// What bash makes of `printf %s SHOWN` (a script of its own, so that no
// other shell parses the word first): the word's bytes after quote removal.
std::string throughBash(const std::string& shown) {
  char script[] = "/tmp/oblimaru-shown-XXXXXX";
  const int fd = ::mkstemp(script);
  if (fd < 0) return "(no script)";
  const std::string text = "printf %s " + shown + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  std::string out;
  if (FILE* pipe = written
                       ? ::popen(("bash --norc --noprofile " + std::string(script)).c_str(), "r")
                       : nullptr) {
    char buffer[256];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  ::unlink(script);
  return out;
}

TEST(FileNameTest, AShownNamePastedIntoAShellIsTheName) {
  for (const std::string name :
       {"daily.env", "a b", "#x", "~x", "a$b*c?[d", "a=b;c|d&e(f)<g>", "a\\b", "a'b c", "a'b$c",
        "a\x1B]0;X\x07"
        "b.env",
        "a\nb", "a\x7F", "\xC2\x85x", "\x93\xFA.env", "\xFF\xFE", "it's\x01\\", "x`y`z", "-n"}) {
    EXPECT_EQ(throughBash(shownFileName(name)), name) << shownFileName(name);
  }
}

}  // namespace
}  // namespace oblimaru
