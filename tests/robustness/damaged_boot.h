// One damaged image from its build to the end of its boot on a board as
// strict as the loader's memory map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/robustness/damage_plan.h"

namespace campaign {

// An intact kernel built into a boot image, the base of every damage to it.
struct base_image {
  packed_kernel kernel;
  std::string elf;
  uint32_t payload_start;
  uint32_t workspace_end;
};

// Builds kernel_path into directory/name.elf; throws std::runtime_error with
// the build's own message when it fails.
base_image build_base(const std::string& name, const std::string& kernel_path,
                      const std::string& directory);

struct boot_outcome {
  bool failed = true;
  std::string end;     // "hand-off", "data error", "properties", or what went wrong
  std::string detail;  // for a failure: the fault, the console, the build's message
  uint64_t instructions = 0;
  double seconds = 0;
};

// Builds the damaged image at image_path (plus its .lzma and .bin beside it)
// and boots it with no kernel run after the hand-off.
boot_outcome boot_damaged(const base_image& base, const damage& what, const std::string& image_path);

// Files boot_damaged leaves for an image, to be removed when it passed.
std::vector<std::string> files_of(const std::string& image_path);

}  // namespace campaign
