// The environment file on disk, any bytes: the run's open, reading and
// rewrite (EnvironmentFile, with its lock, its source over the file, the rest
// copied from the file and the atomic replacement) in a directory of its own
// on a memory file system.
//
// Checked: the reading through the file equals the reading of the same bytes
// from memory; the rewrite of a regular file never fails; the new file reads
// as the old one did with only field 1 changed to the date (as the
// round_trip target checks it for the formatted bytes); NAME.bak is the old
// file byte for byte exactly when field 1 was longer than ten bytes, and
// nothing else is left in the directory.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "envfile/environment_file.h"
#include "fuzz/env_reading.h"
#include "fuzz/fuzz_check.h"

namespace oblimaru::fuzz {
namespace {

constexpr std::string_view kDate = "2026-12-21";

std::string_view gData;
std::string in() { return " in \"" + escaped(gData) + "\""; }

// The directory of the run, made once, on /dev/shm when there is one, and
// named by the process: a crash leaves it behind, and the next run removes
// the directories of processes that are gone.
class WorkDirectory {
 public:
  WorkDirectory() {
    const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    removeLeftovers(base);
    path_ = base + "/" + kPrefix + std::to_string(getpid());
    if (mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) {
      failed(__FILE__, __LINE__, "mkdir", path_);
    }
    clear();
  }
  ~WorkDirectory() {
    clear();
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // Removes every file in it; returns their names, sorted by the directory.
  std::vector<std::string> clear() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path_.c_str())) {
      while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(name);
        unlink((path_ + "/" + name).c_str());
      }
      closedir(dir);
    }
    return names;
  }

 private:
  static constexpr const char* kPrefix = "oblimaru-fuzz-";

  static void removeLeftovers(const std::string& base) {
    DIR* dir = opendir(base.c_str());
    if (dir == nullptr) return;
    const std::string prefix = kPrefix;
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (!name.starts_with(prefix)) continue;
      const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
      if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
      const std::string path = base + "/" + name;
      if (DIR* old = opendir(path.c_str())) {
        while (dirent* f = readdir(old)) unlink((path + "/" + f->d_name).c_str());
        closedir(old);
      }
      rmdir(path.c_str());
    }
    closedir(dir);
  }

  std::string path_;
};

const WorkDirectory& workDirectory() {
  static const WorkDirectory dir;
  return dir;
}

void writeBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good(), "cannot write " + path);
}

std::optional<std::string> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void checkFile(std::string_view data) {
  gData = data;
  const std::string& dir = workDirectory().path();
  const std::string name = dir + "/daily.env";
  const std::string bak = name + ".bak";
  writeBytes(name, data);

  RunReading onDisk;
  {
    EnvironmentFile file(name);
    try {
      FUZZ_CHECK(file.open(), "the lock of a file no one else holds was held" + in());
    } catch (const RunError& error) {
      failed(__FILE__, __LINE__, "open", "error " + std::to_string(error.number()) + in());
    }
    onDisk = readRun(file.reader());
    file.closeAll();
    try {
      file.rewrite(kDate, onDisk.hourText.value_or(Bytes()), onDisk.entries);
    } catch (const RunError& error) {
      failed(__FILE__, __LINE__, "rewrite",
             "the rewrite failed with error " + std::to_string(error.number()) + in());
    }
  }

  const RunReading inMemory = readRun(data);
  FUZZ_CHECK(onDisk.record == inMemory.record && onDisk.entries == inMemory.entries &&
                 onDisk.error == inMemory.error && onDisk.hourText == inMemory.hourText &&
                 onDisk.lastRunText == inMemory.lastRunText,
             "the reading of the file differs from the reading of its bytes" + in());

  const std::optional<std::string> written = readBytes(name);
  FUZZ_CHECK(written.has_value(), "the file is gone after the rewrite" + in());
  auto shown = [&] { return in() + "\n  rewritten \"" + escaped(*written) + "\""; };
  checkReadsAsBefore(data, inMemory, kDate, *written, shown);

  const std::optional<std::string> backup = readBytes(bak);
  if (keepsBackup(inMemory.record, inMemory.hourText.value_or(Bytes()), inMemory.entries, data)) {
    FUZZ_CHECK(backup && *backup == data, "NAME.bak is not the old file" + shown());
  } else {
    FUZZ_CHECK(!backup, "a NAME.bak for field 1 " + describe(inMemory.lastRunText) + shown());
  }
  std::vector<std::string> left = workDirectory().clear();
  std::erase(left, "daily.env");
  std::erase(left, "daily.env.bak");
  FUZZ_CHECK(left.empty(), "a stray file " + left.front() + " after the rewrite" + in());
}

}  // namespace
}  // namespace oblimaru::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  oblimaru::fuzz::checkFile(input);
  if (auto big = oblimaru::fuzz::inflated(input)) oblimaru::fuzz::checkFile(*big);
  return 0;
}
