// Where the loader's pieces lie on the board, worked out from the payload's
// place in the linked image, and the limits a buildable image must respect.
#pragma once

#include <cstdint>
#include <string>

namespace memory_layout {

constexpr uint32_t kseg0_base = 0x80000000u;
constexpr uint32_t load_address = 0x80060000u;   // where the firmware puts the image
constexpr uint32_t image_start = 0x81800000u;    // where it is linked to run
constexpr uint32_t kernel_load_address = 0x80060000u;
// The unpacked kernel must end at or below image_start.
constexpr uint32_t max_kernel_size = image_start - kernel_load_address;  // 0x017a0000
constexpr uint32_t cache_line_size = 32;
constexpr uint32_t zeroed_data_size = 32;
constexpr uint32_t boot_stack_size = 8192;
constexpr uint64_t default_ram_size = 64ull << 20;

// Bytes of the decoder's probability cells for these settings.
uint64_t workspace_bytes(uint32_t lc, uint32_t lp);

struct memory_map {
  uint32_t payload_start;
  uint32_t payload_end;
  uint32_t image_end;
  uint32_t zero_end;
  uint32_t stack_top;
  uint64_t workspace_end;  // excluded; may lie past 4 GiB for absurd settings
  uint64_t ram_needed;     // bytes of RAM from physical 0 up to workspace_end
};

// Everything from image_end upward follows from payload_end and lc + lp.
memory_map map_for(uint32_t payload_start, uint32_t payload_end, uint32_t lc, uint32_t lp);

// Refuses an image whose copy source (the load range, up to the 32-byte
// boundary the copy reads) would overlap the link range, or whose workspace
// would pass the end of RAM. what names the kernel the image carries.
void check_fits(const std::string& what, const memory_map& map, uint32_t lc, uint32_t lp,
                uint64_t ram_size);

// The map as the build prints it, one item a line.
std::string describe(const memory_map& map, uint32_t lc, uint32_t lp, uint64_t ram_size);

}  // namespace memory_layout
