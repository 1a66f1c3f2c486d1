#include "edit/line_diff.h"

#include <vector>

namespace oblimaru::edit {

namespace {

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Above this many cells the middle that differs is shown as removed and added
// whole: an environment file is short, and the table would cost too much.
constexpr std::size_t kMaxTable = 1u << 22;

}  // namespace

std::string lineDiff(std::string_view before, std::string_view after) {
  const auto a = linesOf(before);
  const auto b = linesOf(after);
  // The common head and tail need no table.
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }
  const std::size_t n = a.size() - head - tail, m = b.size() - head - tail;
  // keep[i][j]: the longest common run of a[head+i..] and b[head+j..].
  std::vector<std::vector<std::uint32_t>> keep;
  if ((n + 1) * (m + 1) <= kMaxTable) {
    keep.assign(n + 1, std::vector<std::uint32_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;) {
      for (std::size_t j = m; j-- > 0;) {
        keep[i][j] = a[head + i] == b[head + j] ? keep[i + 1][j + 1] + 1
                                                : std::max(keep[i + 1][j], keep[i][j + 1]);
      }
    }
  }
  std::string out;
  bool inHunk = false;
  auto mark = [&](char sign, std::string_view line, std::size_t lineNumber) {
    if (!inHunk) out += "@@ line " + std::to_string(lineNumber) + "\n";
    inHunk = true;
    out += sign;
    out += line;
    out += '\n';
  };
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    const bool table = !keep.empty();
    if (i < n && j < m && a[head + i] == b[head + j]) {
      inHunk = false;
      ++i;
      ++j;
    } else if (i < n && (j == m || !table || keep[i + 1][j] >= keep[i][j + 1])) {
      mark('-', a[head + i], head + i + 1);
      ++i;
    } else {
      mark('+', b[head + j], head + i + 1);
      ++j;
    }
  }
  return out;
}

}  // namespace oblimaru::edit
