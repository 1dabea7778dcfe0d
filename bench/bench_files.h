// What the bench commands share: a fatal message under the command's name,
// and whole input files.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

[[noreturn]] inline void fail(const char* command, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", command, message.c_str());
  std::exit(1);
}

// Regular files only: a directory cannot be read as bytes, and a pipe or a
// device would have no end or no fixed content to measure.
inline std::vector<uint8_t> read_file(const char* command, const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    fail(command, path + ": cannot open: " + std::strerror(errno));
  }
  if (S_ISDIR(info.st_mode)) {
    fail(command, path + ": is a directory, not a file");
  }
  if (!S_ISREG(info.st_mode)) {
    fail(command, path + ": not a regular file");
  }
  std::FILE* const file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    fail(command, path + ": cannot open: " + std::strerror(errno));
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  uint8_t chunk[65536];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  const int error = errno;
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    fail(command, path + ": cannot read: " + std::strerror(error));
  }
  return bytes;
}

}  // namespace bench
