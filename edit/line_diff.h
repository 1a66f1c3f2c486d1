// The difference between two texts, line by line, as people read it: the
// lines only in the first marked "-", those only in the second "+", each
// under a "@@ line N" heading; equal lines are not shown.
#pragma once

#include <string>
#include <string_view>

namespace oblimaru::edit {

std::string lineDiff(std::string_view before, std::string_view after);

}  // namespace oblimaru::edit
