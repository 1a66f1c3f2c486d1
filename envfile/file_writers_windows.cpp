// Windows has no user whose every file is its own to refuse for: a run or an
// edit there acts with the user's own rights, and oblimaru-check reports the
// file's access list itself.
#include "envfile/file_writers.h"

namespace oblimaru {

std::optional<OtherWriter> rootRefusal(const Bytes&) { return std::nullopt; }

}  // namespace oblimaru
