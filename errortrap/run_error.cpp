#include "errortrap/run_error.h"

#include <cstdio>
#include <string_view>

namespace oblimaru {

namespace {

// FNV-1a over the source file's base name and the line: stable across builds
// in different directories, and different for every raising line.
std::uint32_t hashCallSite(const std::source_location& where) {
  std::string_view file = where.file_name();
  if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  std::uint32_t h = 2166136261u;
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 16777619u;
  };
  for (char c : file) mix(static_cast<unsigned char>(c));
  std::uint32_t line = where.line();
  for (int i = 0; i < 4; ++i) mix(static_cast<unsigned char>(line >> (8 * i)));
  return h;
}

}  // namespace

RunError::RunError(int number, std::source_location where)
    : number_(number), location_(hashCallSite(where)) {}

std::string RunError::locationText() const {
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(location_ >> 16),
                static_cast<unsigned>(location_ & 0xFFFF));
  return text;
}

const char* RunError::what() const noexcept { return "oblimaru run error"; }

void raiseError(int number, std::source_location where) { throw RunError(number, where); }

}  // namespace oblimaru
