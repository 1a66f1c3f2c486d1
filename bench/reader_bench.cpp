// The field reader on the largest file it reads whole (20 groups of 30 fields
// of 32,767 bytes, about 20 MB), against reading the same bytes with plain
// read() into a buffer, the cost of `cat file > /dev/null`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "envfile/environment_file.h"
#include "errortrap/run_error.h"

namespace {

using oblimaru::Bytes;

// A field of exactly 32,767 bytes of commands and Shift-JIS text, with no
// byte that ends a field and no lone lead byte at its end.
Bytes maximalField() {
  const Bytes piece = "A:\\DOS\\CHKDSK.EXE \x8C\x8E\x93\xFA\x82\xCC\x8B\x4E\x93\xAE ";
  Bytes field;
  while (field.size() + piece.size() <= 32767) field += piece;
  field.append(32767 - field.size(), 'x');
  return field;
}

class MaximalFile {
 public:
  // withMarkers: each group is an entry, 29 selectors, the marker as its 30th
  // read, then a command, all of the longest kind; the reading keeps them
  // twice (the entry list and the record). Without: 30 selectors each.
  explicit MaximalFile(bool withMarkers) {
    char path[] = "/tmp/oblimaru-reader-bench-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    path_ = path;
    // Either way each group takes its 30 reads, and the reading ends after
    // the twentieth without a failure, having read every byte.
    Bytes content = "1995-03-04\r\n00\r\n";
    const Bytes field = maximalField();
    for (int group = 0; group < 20; ++group) {
      for (int f = 0; f < 29; ++f) content += field + ",";
      content += withMarkers ? "*," + field + "\r\n" : field + "\r\n";
    }
    size_ = content.size();
    if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
      throw std::runtime_error("write failed");
    }
    ::close(fd);
  }
  ~MaximalFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }
  std::size_t size() const { return size_; }

 private:
  std::string path_;
  std::size_t size_ = 0;
};

const MaximalFile& maximalFile(bool withMarkers = false) {
  static const MaximalFile without(false);
  static const MaximalFile with(true);
  return withMarkers ? with : without;
}

void BM_FieldReaderWholeFile(benchmark::State& state) {
  const MaximalFile& file = maximalFile(state.range(0) != 0);
  for (auto _ : state) {
    oblimaru::EnvironmentFile environment(file.path());
    if (!environment.open()) state.SkipWithError("the file is locked");
    const oblimaru::WholeReading whole = oblimaru::readWhole(environment.reader());
    benchmark::DoNotOptimize(whole.entries.data());
    if (environment.reader().record().groups.size() != 20) state.SkipWithError("not 20 groups");
    benchmark::DoNotOptimize(environment.reader().record().groups.data());
    environment.closeAll();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_FieldReaderWholeFile)
    ->ArgName("entries")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_PlainReadWholeFile(benchmark::State& state) {
  const MaximalFile& file = maximalFile();
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    const int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t total = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<size_t>(n);
    ::close(fd);
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_PlainReadWholeFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
