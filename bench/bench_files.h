// What the bench commands share: a fatal message under the command's name,
// and whole input files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/output_file.h"
#include "tools/tool_error.h"

namespace bench {

[[noreturn]] inline void fail(const char* command, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", command, message.c_str());
  std::exit(1);
}

inline std::vector<uint8_t> read_file(const char* command, const std::string& path, uint64_t largest = UINT64_MAX) {
  try {
    return read_whole_file(path, largest);
  } catch (const tool_error& error) {
    fail(command, error.what());
  }
}

}  // namespace bench
