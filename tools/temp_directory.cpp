#include "tools/temp_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tools/interruption.h"
#include "tools/tool_error.h"

temp_directory::temp_directory() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/larkspan-XXXXXX";
  // Absolute, so that a name in it handed to another program never starts
  // with "-" and holds after a change of directory.
  std::error_code error;
  pattern = std::filesystem::absolute(pattern, error).string();
  if (error) {
    throw tool_error(pattern + ": cannot make a temporary directory: " + error.message());
  }
  const interruption::held_back held;
  if (mkdtemp(pattern.data()) == nullptr) {
    throw tool_error(pattern + ": cannot make a temporary directory: " + std::strerror(errno));
  }
  path_ = pattern;
  interruption::remove_on_signal(path_, interruption::removal::directory_tree);
}

temp_directory::~temp_directory() {
  const interruption::held_back held;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  interruption::keep_on_signal(path_);
}
