// What the bench commands share: a fatal message under the command's name,
// and whole input files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

[[noreturn]] inline void fail(const char* command, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", command, message.c_str());
  std::exit(1);
}

inline std::vector<uint8_t> read_file(const char* command, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fail(command, path + ": cannot open");
  }
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

}  // namespace bench
