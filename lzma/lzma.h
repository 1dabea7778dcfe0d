// The packed kernel's reader and decoder: the 13-byte header through
// payload_next_byte, then the range-coded stream in one call of lzma_decode.
#pragma once

#include <stdint.h>

#include "boot/zeroed_data.h"

extern "C" {

enum lzma_result { lzma_ok, lzma_data_error };

// The next header byte, 0..255. Only called while packed_remaining is at
// least 1; it moves packed_cursor up and packed_remaining down by one.
uint32_t payload_next_byte();

// Takes the 13 header bytes, stores the low half of the unpacked size in
// unpacked_size whatever the verdict, and on a property byte below 225 splits
// it into lc, lp and pb of lzma_properties. False when the byte is refused.
bool lzma_read_header();

// Unpacks the stream at input into at most output_size bytes at output.
// The output is its own history; the probability cells live in
// lzma_workspace, whose address lands in properties->probabilities.
lzma_result lzma_decode(lzma_properties_record* properties, const uint8_t* input,
                        uint32_t input_length, uint8_t* output, uint32_t output_size);
}
