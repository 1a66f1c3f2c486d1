// The file and text helpers of tests/support/blackbox.h that every platform's
// tests use: portable, so the Windows build's unit tests have them too.
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "tests/support/blackbox.h"
#include "text/cp932.h"

namespace oblimaru::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // create_directory reports whether it made the directory, so a name another
  // test took meanwhile is never shared.
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "oblimaru-test-" << std::hex << random();
    fs::path candidate = fs::temp_directory_path() / name.str();
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      // Unprivileged runs (setpriv) must reach the files the test makes here.
      // Sticky, as /tmp is: a run as root refuses a file in a directory where
      // others may replace names, and others here may only add their own.
      fs::permissions(path_, fs::perms::all | fs::perms::sticky_bit);
      return;
    }
  }
  throw std::runtime_error("no fresh temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string sjis(const std::string& utf8) {
  Cp932Codec codec;
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::string_view character = std::string_view(utf8).substr(i, length);
    if (lead < 0x80) {
      out += character;
    } else if (auto converted = codec.fromUtf8(character)) {
      out += *converted;
    } else {
      throw std::runtime_error("not convertible: " + utf8);
    }
    i += length;
  }
  return out;
}

}  // namespace oblimaru::test
