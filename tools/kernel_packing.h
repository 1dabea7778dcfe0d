// Reads a kernel file and packs it into the LZMA alone format the loader
// unpacks: the 13-byte header (property byte, dictionary size, unpacked size)
// and the range-coded stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct packing_settings {
  uint32_t lc = 1;
  uint32_t lp = 2;
  uint32_t pb = 2;
  std::optional<uint32_t> dict_size;  // unset: the strongest preset's own
};

// The whole file. Refuses a missing, unreadable or empty file, a directory,
// and a kernel that would not end below image_start once unpacked.
std::vector<uint8_t> read_kernel(const std::string& path);

// Refuses settings whose property byte (lc + 9 lp + 45 pb) would not read
// back as the same lc, lp and pb: the loader takes bytes below 225 only.
void check_packing_settings(const std::string& path, const packing_settings& settings);

// Packs kernel with the strongest preset and the given settings; the header's
// unpacked size is the kernel's true length. path only names the kernel in
// messages.
std::vector<uint8_t> pack_kernel(const std::string& path, const std::vector<uint8_t>& kernel,
                                 const packing_settings& settings);

// An already packed kernel (LZMA alone format), to be carried as it is.
// Refused, like a kernel, when the loader could not boot it: no whole header,
// a property byte it refuses, an unpacked size of 0 or past the room below
// image_start. Fills settings from the property byte and unpacked_size from
// the header.
std::vector<uint8_t> read_packed_kernel(const std::string& path, packing_settings& settings,
                                        uint64_t& unpacked_size);
