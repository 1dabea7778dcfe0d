// The boot image file the firmware loads: the raw loader image as the one
// segment of a 32-bit big-endian MIPS ELF executable at the load address,
// with a fixed set of sections and symbols.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct boot_image_offsets {
  uint32_t symtab;
  uint32_t strtab;
  uint32_t shstrtab;
  uint32_t section_headers;
  uint32_t file_size;
};

// Where each part lies for a raw image of raw_size bytes.
boot_image_offsets boot_image_offsets_for(uint32_t raw_size);

// Every byte the file must hold around this raw image.
std::vector<uint8_t> expected_boot_image(const std::vector<uint8_t>& raw);

// Wraps raw with the cross binutils, working in directory, and checks every
// byte of the result against expected_boot_image.
std::vector<uint8_t> wrap_raw_image(const std::vector<uint8_t>& raw, const std::string& directory);

// Refuses a file (made by binutils) that differs from expected_boot_image by
// a single byte; the message names the file and the first offset that differs.
void check_boot_image(const std::string& path, const std::vector<uint8_t>& file,
                      const std::vector<uint8_t>& raw);
