// The firmware's reading of a boot image file: one loadable segment of a
// 32-bit big-endian MIPS ELF executable, or a refusal that names the fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board {

struct elf_segment {
  uint32_t address;  // the segment's virtual address
  uint32_t memory_size;
  uint32_t entry;
  std::vector<uint8_t> bytes;  // the file's bytes of the segment
};

// Throws image_error "<path>: <fault>"; a file larger than ram_size is
// refused before it is read.
elf_segment read_boot_image(const std::string& path, uint32_t ram_size);

}  // namespace board
