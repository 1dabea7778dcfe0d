// The one kind of failure the host tools report: a message for the user that
// names the file, the value at fault and the limit it broke.
#pragma once

#include <stdexcept>

struct tool_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};
