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
  uint8_t leading[5];  // the property byte and the dictionary size
  for (uint32_t i = 0; i < 5; ++i) {
    leading[i] = static_cast<uint8_t>(payload_next_byte());
  }

  uint32_t size = 0;
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    size |= payload_next_byte() << shift;
  }
  // Stored before the verdict: the boot flow writes back this many bytes
  // whatever the decode produced, and a refused header still records it.
  unpacked_size = size;

  for (uint32_t i = 0; i < 4; ++i) {
    payload_next_byte();  // high half of the size: a kernel never needs it
  }

  uint8_t properties = leading[0];
  if (properties >= 225) {
    return false;
  }
  // At most four subtractions per field: smaller code than dividing.
  uint32_t pb = 0;
  while (properties >= 45) {
    properties = static_cast<uint8_t>(properties - 45);
    ++pb;
  }
  lzma_properties.pb = pb;
  uint32_t lp = 0;
  while (properties >= 9) {
    properties = static_cast<uint8_t>(properties - 9);
    ++lp;
  }
  lzma_properties.lp = lp;
  lzma_properties.lc = properties;
  return true;
}
