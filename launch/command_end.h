// How a launched command ended: the run does not act on it, but the day's
// record names it.
#pragma once

namespace oblimaru {

struct CommandEnd {
  enum class How { Exited, Signalled };
  How how = How::Exited;
  int number = 0;  // the exit status, or the number of the signal that ended it
  bool operator==(const CommandEnd&) const = default;
};

}  // namespace oblimaru
