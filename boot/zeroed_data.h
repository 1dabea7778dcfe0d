// The loader's globals. On the board they are the eight words that start-up
// clears at image_end (the linker script gives each its address, in the order
// below); host builds of the console and decoder define them as ordinary
// variables in their test support.
#pragma once

#include <stdint.h>

extern "C" {

// What lzma_read_header accepted from the property byte, and where the
// decoder's probability cells lie. Four consecutive 32-bit words on the board.
struct lzma_properties_record {
  uint32_t lc;
  uint32_t lp;
  uint32_t pb;
  uint32_t* probabilities;
};

extern uint32_t packed_remaining;                   // image_end + 0
extern const uint8_t* packed_cursor;                // image_end + 4
extern lzma_properties_record lzma_properties;      // image_end + 8 .. + 20
extern uint32_t unpacked_size;                      // image_end + 24
extern uint32_t kernel_load_address;                // image_end + 28

// The first probability cell; the workspace grows upward from stack_top.
extern uint32_t lzma_workspace[];
}
