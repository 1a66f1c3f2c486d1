#include "errortrap/run_error.h"

#include <cstdio>
#include <string_view>

namespace oblimaru {

namespace {

// The source file as "folder/name.cpp": the same in every checkout and build
// directory, and still telling apart two folders' files of the same name
// (each platform layer has its own file_posix.cpp).
std::string_view sourceName(std::string_view file) {
  auto slash = file.find_last_of("/\\");
  if (slash == std::string_view::npos || slash == 0) return file;
  auto folder = file.find_last_of("/\\", slash - 1);
  return folder == std::string_view::npos ? file : file.substr(folder + 1);
}

// FNV-1a over the source name, the line and the column: stable across builds
// in different directories, and different for every raising call site, also
// for two on one line.
std::uint32_t hashCallSite(const std::source_location& where) {
  const std::string_view file = sourceName(where.file_name());
  std::uint32_t h = 2166136261u;
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 16777619u;
  };
  for (char c : file) mix(static_cast<unsigned char>(c));
  for (std::uint32_t number : {where.line(), where.column()}) {
    for (int i = 0; i < 4; ++i) mix(static_cast<unsigned char>(number >> (8 * i)));
  }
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
