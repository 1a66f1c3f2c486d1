// oblimaru-edit FILE: the environment file in the user's own editor and
// character set, checked when saved and written back in its own form under
// the run's lock.
#include <clocale>
#include <string>
#include <vector>

#include "edit/cli.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  return oblimaru::edit::runEditProgram(std::vector<std::string>(argv + 1, argv + argc));
}
