// Windows passes one command line, read as the system read it: a word that
// begins with - is an option word there, and shows the usage screen.
#include "driver/front_door.h"

namespace oblimaru {

std::optional<int> answerStandardWord(int, char**) { return std::nullopt; }

}  // namespace oblimaru
