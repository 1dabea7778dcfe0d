// A program's standard output counts as one of its outputs: a full disk or a
// closed pipe shows only once the buffer is flushed, so every program asks
// here before it exits.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

// Flushes standard output; false, with a message naming the program on
// standard error, when any of what was printed did not get out.
inline bool finish_standard_output(const char* program) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) {
    return true;
  }
  const int error = errno;
  std::fprintf(stderr, "%s: standard output: cannot write%s%s\n", program, error != 0 ? ": " : "",
               error != 0 ? std::strerror(error) : "");
  return false;
}
