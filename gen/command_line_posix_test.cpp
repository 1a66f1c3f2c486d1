// The run's words on POSIX: the argument list given to main.
#include <gtest/gtest.h>

#include "gen/command_word.h"

namespace oblimaru {
namespace {

TEST(CommandWord, LooksUpTheRunsWords) {
  const char* argv[] = {"oblimaru", "Env.txt", "lj", nullptr};
  setCommandLine(3, argv);
  EXPECT_EQ(commandWord(1), "Env.txt");
  EXPECT_EQ(commandWord(2), "LJ");
  for (int n : {0, 3, 20, 21, -1, 32767}) EXPECT_EQ(commandWord(n), "") << n;

  setCommandLine(0, nullptr);
  EXPECT_EQ(commandWord(1), "");
}

}  // namespace
}  // namespace oblimaru
