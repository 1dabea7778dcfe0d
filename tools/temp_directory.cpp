/*
 * Creates a uniquely named directory under TMPDIR, or under /tmp when that is unset or empty, and
 * deletes the whole tree on destruction.
 */
#include "tools/temp_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tools/tool_error.h"

temp_directory::temp_directory() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/larkspan-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw tool_error(pattern + ": cannot make a temporary directory: " + std::strerror(errno));
  }
  path_ = pattern;
}

temp_directory::~temp_directory() {
  std::error_code ignored;
  // The error_code overload reports file system errors without throwing.
  std::filesystem::remove_all(path_, ignored);
}
