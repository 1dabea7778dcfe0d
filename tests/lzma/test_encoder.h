// A small LZMA encoder for the decoder's tests. It writes exactly the symbols
// it is given, valid or not, with the same range coder and probability model
// as the published format, so tests can build streams that no compressor
// would write: copies from before the first byte, end markers anywhere and
// with any length, distances near 2^32, streams cut at a chosen byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace lzma_test {

// The property byte for lc, lp and pb.
uint8_t property_byte(uint32_t lc, uint32_t lp, uint32_t pb);

// A 13-byte header: property byte, dictionary size, 64-bit unpacked size.
std::vector<uint8_t> make_header(uint8_t property_byte, uint32_t dictionary_size,
                                 uint64_t unpacked_size);

class test_encoder {
 public:
  // lc + lp up to 12, pb up to 4.
  test_encoder(uint32_t lc, uint32_t lp, uint32_t pb);

  // A literal: plain after a literal, matched (against the byte rep0 back)
  // after a match or repeat.
  void literal(uint8_t byte);
  void literals(const char* text);
  // A simple match; distance 0 is the byte just before, count 2..273.
  void match(uint32_t distance, uint32_t count);
  // One byte from rep0 back.
  void short_repeat();
  // A long repeat with rep0..rep3 (which 0..3), count 2..273.
  void long_repeat(uint32_t which, uint32_t count);
  // A simple match with distance 0xFFFFFFFF, carrying length value 0..271.
  void end_marker(uint32_t length_value = 0);

  // Flushes the range coder; the stream is exactly as long as a decoder
  // needs, its last byte included when only the final check asks for it.
  std::vector<uint8_t> finish();

  // True when the decoder's range after the last decision is below 2^24,
  // that is when the stream's last byte is there only for the final check.
  bool ends_with_check_byte() const { return last_range_ < (1u << 24); }

  // How many stream bytes a decoder needs to decode the symbols so far and
  // pass its final check; the bytes after them it must never read.
  size_t bytes_needed() const { return 5 + shifts_; }

  // The bytes a decoder writes for the symbols so far (copies that reach
  // before the first byte add nothing).
  const std::vector<uint8_t>& unpacked() const { return unpacked_; }
  uint32_t state() const { return state_; }

 private:
  void encode_bit(uint32_t cell, uint32_t bit);
  void encode_direct_bits(uint32_t value, uint32_t count);
  void encode_tree(uint32_t first, uint32_t count, uint32_t value);
  void encode_reverse_tree(uint32_t first, uint32_t count, uint32_t value);
  void encode_length(uint32_t coder, uint32_t length_value);
  void encode_distance(uint32_t distance, uint32_t length_value);
  void begin_match_symbol(bool repeat);
  void copy(uint32_t distance, uint32_t count);
  void shift_low();
  uint32_t pos_state() const;

  uint32_t lc_;
  uint32_t lp_;
  uint32_t pb_;
  std::vector<uint32_t> cells_;
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
  uint32_t last_range_ = 0xFFFFFFFF;
  uint8_t cache_ = 0;
  uint64_t cache_size_ = 1;
  size_t shifts_ = 0;
  std::vector<uint8_t> stream_;
  std::vector<uint8_t> unpacked_;
  uint32_t state_ = 0;
  uint32_t reps_[4] = {0, 0, 0, 0};  // plain distances, newest first
};

}  // namespace lzma_test
