/*
 * Computes the loader's memory map by stacking regions upward from the end of the payload: padding
 * to a cache line, zeroed data, the boot stack, then the decoder's workspace. The map is built
 * first; the limit check and the printed summary both read it. All of them take the workspace size
 * from one formula, so they must be given the same lc and lp.
 */
#include "tools/memory_layout.h"

#include <cstdio>

#include "tools/tool_error.h"

namespace memory_layout {

namespace {

// At least eight digits, and more when a value passes 4 GiB; even 16 digits fit the buffer.
std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

uint64_t workspace_bytes(uint32_t lc, uint32_t lp) {
  // Four bytes a cell. For lc 1 and lp 2: 768 << 3 is 6144, plus 1846 is 7990 cells, or 31960
  // bytes. The 64-bit constants keep large settings from wrapping at 32 bits.
  return 4ull * (1846ull + (768ull << (lc + lp)));
}

memory_map map_for(uint32_t payload_start, uint32_t payload_end, uint32_t lc, uint32_t lp) {
  memory_map map{};
  map.payload_start = payload_start;
  map.payload_end = payload_end;
  // Rounds up, which works because the line size is a power of two: 0x81823456 becomes 0x81823460,
  // and an aligned address stays put.
  map.image_end = (payload_end + (cache_line_size - 1)) & ~(cache_line_size - 1);
  map.zero_end = map.image_end + zeroed_data_size;
  map.stack_top = map.zero_end + boot_stack_size;
  map.workspace_end = map.stack_top + workspace_bytes(lc, lp);
  map.ram_needed = map.workspace_end - kseg0_base;
  return map;
}

void check_fits(const std::string& what, const memory_map& map, uint32_t lc, uint32_t lp,
                uint64_t ram_size) {
  const uint64_t copied = map.image_end - image_start;
  // A load range that ends exactly at image_start is still accepted. The sum is 64 bits wide, so
  // it cannot wrap.
  if (load_address + copied > image_start) {
    throw tool_error(what + ": the loader image with this kernel runs from image_start " +
                     hex(image_start) + " to image_end " + hex(map.image_end) + ", " +
                     std::to_string(copied) + " bytes; its load range at " + hex(load_address) +
                     " would overlap its link range: at most " +
                     std::to_string(image_start - load_address) + " bytes fit");
  }
  if (map.ram_needed > ram_size) {
    throw tool_error(what + ": the decoder's workspace for lc " + std::to_string(lc) + " + lp " +
                     std::to_string(lp) + " (" + std::to_string(workspace_bytes(lc, lp)) +
                     " bytes from stack_top " + hex(map.stack_top) + ") ends at " +
                     hex(map.workspace_end) + ", past the end of RAM at " +
                     hex(kseg0_base + ram_size) + ": the boot needs " +
                     std::to_string(map.ram_needed) + " bytes of RAM, the board has " +
                     std::to_string(ram_size));
  }
}

std::string describe(const memory_map& map, uint32_t lc, uint32_t lp, uint64_t ram_size) {
  std::string text;
  text += "payload_start  " + hex(map.payload_start) + "\n";
  text += "payload_end    " + hex(map.payload_end) + "  (packed kernel: " +
          std::to_string(map.payload_end - map.payload_start) + " bytes)\n";
  text += "image_end      " + hex(map.image_end) + "\n";
  text += "stack_top      " + hex(map.stack_top) + "\n";
  text += "workspace end  " + hex(map.workspace_end) + "  (lc " + std::to_string(lc) + " + lp " +
          std::to_string(lp) + ": " + std::to_string(workspace_bytes(lc, lp)) + " bytes)\n";
  text += "RAM needed     " + std::to_string(map.ram_needed) + " bytes (of " +
          std::to_string(ram_size) + ")\n";
  return text;
}

}  // namespace memory_layout
