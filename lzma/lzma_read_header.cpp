// The packed kernel's 13-byte header: property byte, dictionary size (unused),
// 64-bit unpacked size (low half kept).
#include "lzma/lzma.h"

extern "C" uint32_t payload_next_byte() {
  packed_remaining = packed_remaining - 1;
  const uint32_t byte = *packed_cursor;
  packed_cursor = packed_cursor + 1;
  return byte;
}

extern "C" bool lzma_read_header() {
  uint32_t properties = payload_next_byte();
  // Twelve more bytes: the dictionary size (not used), then the unpacked
  // size, of which only the low half, bytes 5 to 8, is kept.
  uint32_t size = 0;
  for (uint32_t index = 1; index < 13; ++index) {
    const uint32_t byte = payload_next_byte();
    if (index - 5 < 4) {
      size |= byte << (8 * (index - 5));
    }
  }
  // Stored before the verdict: the boot flow writes back this many bytes
  // whatever the decode produced, and a refused header still records it.
  unpacked_size = size;

  if (properties >= 225) {
    return false;
  }
  // At most four subtractions per field: smaller code than dividing.
  uint32_t pb = 0;
  while (properties >= 45) {
    properties -= 45;
    ++pb;
  }
  lzma_properties.pb = pb;
  uint32_t lp = 0;
  while (properties >= 9) {
    properties -= 9;
    ++lp;
  }
  lzma_properties.lp = lp;
  lzma_properties.lc = properties;
  return true;
}
