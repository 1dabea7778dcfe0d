#include "boot/boot.h"

extern "C" void cache_flush_range(uint32_t start, uint32_t length) {
  uint32_t line = start & ~31u;
  const uint32_t last_line = (start + length - 1) & ~31u;
  // Tested after each line, so the line holding the last byte is included.
  // No sync follows: the next steps are the start message and the jump.
  for (;;) {
    asm volatile(
        "cache 0x15, 0(%0)\n\t"   // Hit_Writeback_Inv_D
        "cache 0x10, 0(%0)"       // Hit_Invalidate_I
        :
        : "r"(line)
        : "memory");
    if (line == last_line) {
      break;
    }
    line += 32;
  }
}
