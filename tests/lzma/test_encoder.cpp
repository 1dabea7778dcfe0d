/*
 * Builds LZMA streams symbol by symbol, so that a test chooses exactly which literals, matches and
 * repeats a decoder meets. Each symbol is split into flags, trees and direct bits, which a range
 * coder turns into bytes of stream_. Alongside, unpacked_ collects the output a decoder should
 * produce, and it also supplies the position and the previous bytes that select the probability
 * cells. A symbol therefore has to be coded before its bytes are appended and before state_
 * changes. Call finish() once, after the last symbol, to push out the bytes still held back.
 */
#include "tests/lzma/test_encoder.h"

#include <stdexcept>

namespace lzma_test {
namespace {

// The published cell layout.
constexpr uint32_t is_match = 0;
// Each offset is the one before plus that table's size: 12 states of 16 position states make 192
// cells here, and each length coder takes 2 + 128 + 128 + 256 = 514.
constexpr uint32_t is_rep = 192;
constexpr uint32_t is_rep_g0 = 204;
constexpr uint32_t is_rep_g1 = 216;
constexpr uint32_t is_rep_g2 = 228;
constexpr uint32_t is_rep0_long = 240;
constexpr uint32_t pos_slot = 432;
constexpr uint32_t spec_pos = 688;
constexpr uint32_t align = 802;
constexpr uint32_t match_length = 818;
constexpr uint32_t rep_length = 1332;
constexpr uint32_t literal_coders = 1846;

uint32_t highest_bit(uint32_t value) {
  uint32_t n = 0;
  while (value >>= 1) {
    ++n;
  }
  return n;
}

}  // namespace

uint8_t property_byte(uint32_t lc, uint32_t lp, uint32_t pb) {
  // Packs the three values as mixed-radix digits: lc 3, lp 0, pb 2 gives 3 + 0 + 90 = 93. Ranges
  // are not checked, so an lc of 9 would read back as lp 1.
  return static_cast<uint8_t>(lc + 9 * lp + 45 * pb);
}

std::vector<uint8_t> make_header(uint8_t property_byte, uint32_t dictionary_size,
                                 uint64_t unpacked_size) {
  std::vector<uint8_t> header{property_byte};
  for (int i = 0; i < 4; ++i) {
    header.push_back(static_cast<uint8_t>(dictionary_size >> (8 * i)));
  }
  for (int i = 0; i < 8; ++i) {
    header.push_back(static_cast<uint8_t>(unpacked_size >> (8 * i)));
  }
  return header;
}

// Every cell starts at 1024, half of 2048, so both bit values begin equally likely. Each literal
// context owns 768 cells: lc 3 with lp 0 gives 1846 + 6144 = 7990 in total.
test_encoder::test_encoder(uint32_t lc, uint32_t lp, uint32_t pb)
    : lc_(lc), lp_(lp), pb_(pb), cells_(literal_coders + (768u << (lc + lp)), 1024) {
  if (lc > 8 || lp > 4 || pb > 4) {
    throw std::invalid_argument("test_encoder: lc, lp or pb out of range");
  }
}

// Moves the top byte of low_ towards the output. A later carry can still change bytes already
// shifted out, so the last one waits in cache_ and cache_size_ counts it plus the 0xFF bytes
// behind it. They are written once a carry has arrived or can no longer reach them: a cached 0x12
// and two 0xFF become 13 00 00 with a carry, 12 FF FF without.
void test_encoder::shift_low() {
  if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
    const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
    uint8_t pending = cache_;
    do {
      stream_.push_back(static_cast<uint8_t>(pending + carry));
      pending = 0xFF;
    } while (--cache_size_ != 0);
    cache_ = static_cast<uint8_t>(low_ >> 24);
  }
  ++cache_size_;
  low_ = (low_ & 0x00FFFFFF) << 8;
}

void test_encoder::encode_bit(uint32_t cell, uint32_t bit) {
  uint32_t& probability = cells_.at(cell);
  // The cell holds the chance of a 0 in 2048ths, and a 0 takes the lower part of the range. From
  // 1024 it moves to 1056 after a 0 and to 992 after a 1.
  const uint32_t bound = (range_ >> 11) * probability;
  if (bit == 0) {
    range_ = bound;
    probability += (2048 - probability) >> 5;
  } else {
    low_ += bound;
    range_ -= bound;
    probability -= probability >> 5;
  }
  // Recorded before the range is scaled up again, so it may be below 1 << 24.
  last_range_ = range_;
  while (range_ < (1u << 24)) {
    range_ <<= 8;
    shift_low();
    ++shifts_;
  }
}

void test_encoder::encode_direct_bits(uint32_t value, uint32_t count) {
  while (count-- != 0) {
    // Halves the range without using a cell, so these bits, sent highest first, adapt nothing.
    range_ >>= 1;
    if ((value >> count) & 1) {
      low_ += range_;
    }
    last_range_ = range_;
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      shift_low();
      ++shifts_;
    }
  }
}

void test_encoder::encode_tree(uint32_t first, uint32_t count, uint32_t value) {
  // Starting at 1 makes the path so far the cell index: value 5 in 3 bits visits nodes 1, 3 and 6.
  // Cell first + 0 is not used.
  uint32_t node = 1;
  while (count-- != 0) {
    const uint32_t bit = (value >> count) & 1;
    encode_bit(first + node, bit);
    node = node * 2 + bit;
  }
}

void test_encoder::encode_reverse_tree(uint32_t first, uint32_t count, uint32_t value) {
  uint32_t node = 1;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bit = (value >> i) & 1;
    encode_bit(first + node, bit);
    node = node * 2 + bit;
  }
}

uint32_t test_encoder::pos_state() const {
  return static_cast<uint32_t>(unpacked_.size()) & ((1u << pb_) - 1);
}

void test_encoder::literal(uint8_t byte) {
  const uint32_t position = static_cast<uint32_t>(unpacked_.size());
  encode_bit(is_match + 16 * state_ + pos_state(), 0);
  const uint32_t previous = unpacked_.empty() ? 0 : unpacked_.back();
  // With lc 3 and lp 0, a previous byte of 0x61 selects context 0x61 >> 5 = 3.
  const uint32_t context = ((position & ((1u << lp_) - 1)) << lc_) + (previous >> (8 - lc_));
  const uint32_t coder = literal_coders + 768 * context;
  if (state_ < 7) {
    encode_tree(coder, 8, byte);
  } else {
    // After a refused copy or an end marker the decoder never gets here;
    // any match byte will do.
    const uint64_t back = uint64_t{reps_[0]} + 1;
    const uint32_t match_byte = back <= unpacked_.size() ? unpacked_[unpacked_.size() - back] : 0;
    uint32_t node = 1;
    bool matching = true;
    for (int i = 7; i >= 0; --i) {
      const uint32_t bit = (byte >> i) & 1;
      if (matching) {
        const uint32_t match_bit = (match_byte >> i) & 1;
        encode_bit(coder + 256 + 256 * match_bit + node, bit);
        // After the first bit that differs from the match byte, the remaining bits use the plain
        // cells.
        matching = bit == match_bit;
      } else {
        encode_bit(coder + node, bit);
      }
      node = node * 2 + bit;
    }
  }
  unpacked_.push_back(byte);
  state_ = state_ < 4 ? 0 : (state_ < 10 ? state_ - 3 : state_ - 6);
}

void test_encoder::literals(const char* text) {
  while (*text != 0) {
    literal(static_cast<uint8_t>(*text++));
  }
}

void test_encoder::begin_match_symbol(bool repeat) {
  encode_bit(is_match + 16 * state_ + pos_state(), 1);
  encode_bit(is_rep + state_, repeat ? 1 : 0);
}

// Takes the copy length minus 2. A count of 20 arrives as 18 and is sent as 2 in the last tree,
// which all position states share.
void test_encoder::encode_length(uint32_t coder, uint32_t length_value) {
  if (length_value < 8) {
    encode_bit(coder, 0);
    encode_tree(coder + 2 + 8 * pos_state(), 3, length_value);
  } else if (length_value < 16) {
    encode_bit(coder, 1);
    encode_bit(coder + 1, 0);
    encode_tree(coder + 130 + 8 * pos_state(), 3, length_value - 8);
  } else {
    encode_bit(coder, 1);
    encode_bit(coder + 1, 1);
    encode_tree(coder + 258, 8, length_value - 16);
  }
}

// Distances count from 0, the most recent byte. Distance 100 has top bit 6 and a 1 below it, so
// slot 13, base 96 and a remainder of 4 in 5 bits.
void test_encoder::encode_distance(uint32_t distance, uint32_t length_value) {
  const uint32_t length_state = length_value < 4 ? length_value : 3;
  uint32_t slot = distance;
  if (distance >= 4) {
    const uint32_t top = highest_bit(distance);
    slot = 2 * top + ((distance >> (top - 1)) & 1);
  }
  encode_tree(pos_slot + 64 * length_state, 6, slot);
  if (slot < 4) {
    return;
  }
  const uint32_t low_bits = (slot >> 1) - 1;
  const uint32_t base = (2 | (slot & 1)) << low_bits;
  const uint32_t reduced = distance - base;
  if (slot < 14) {
    encode_reverse_tree(spec_pos + base - slot - 1, low_bits, reduced);
  } else {
    // Distance 1000 gives slot 19 and remainder 232: 14 goes out as 4 direct bits, then 8 through
    // the align cells.
    encode_direct_bits(reduced >> 4, low_bits - 4);
    encode_reverse_tree(align, 4, reduced & 15);
  }
}

void test_encoder::copy(uint32_t distance, uint32_t count) {
  if (distance >= unpacked_.size()) {
    return;  // the decoder refuses this copy
  }
  // Copying bytewise lets source and target overlap: distance 0 repeats the last byte count times.
  for (uint32_t i = 0; i < count; ++i) {
    unpacked_.push_back(unpacked_[unpacked_.size() - distance - 1]);
  }
}

void test_encoder::match(uint32_t distance, uint32_t count) {
  if (count < 2 || count > 273) {
    throw std::invalid_argument("test_encoder::match: count must be 2..273");
  }
  begin_match_symbol(false);
  encode_length(match_length, count - 2);
  encode_distance(distance, count - 2);
  state_ = state_ < 7 ? 7 : 10;
  reps_[3] = reps_[2];
  reps_[2] = reps_[1];
  reps_[1] = reps_[0];
  reps_[0] = distance;
  if (distance != 0xFFFFFFFF) {
    copy(distance, count);
  }
}

void test_encoder::end_marker(uint32_t length_value) {
  if (length_value > 271) {
    throw std::invalid_argument("test_encoder::end_marker: length value must be 0..271");
  }
  match(0xFFFFFFFF, length_value + 2);
}

void test_encoder::short_repeat() {
  begin_match_symbol(true);
  encode_bit(is_rep_g0 + state_, 0);
  encode_bit(is_rep0_long + 16 * state_ + pos_state(), 0);
  state_ = state_ < 7 ? 9 : 11;
  copy(reps_[0], 1);
}

void test_encoder::long_repeat(uint32_t which, uint32_t count) {
  if (which > 3 || count < 2 || count > 273) {
    throw std::invalid_argument("test_encoder::long_repeat: which 0..3, count 2..273");
  }
  begin_match_symbol(true);
  if (which == 0) {
    encode_bit(is_rep_g0 + state_, 0);
    encode_bit(is_rep0_long + 16 * state_ + pos_state(), 1);
  } else {
    encode_bit(is_rep_g0 + state_, 1);
    encode_bit(is_rep_g1 + state_, which == 1 ? 0 : 1);
    if (which > 1) {
      encode_bit(is_rep_g2 + state_, which == 2 ? 0 : 1);
    }
    const uint32_t distance = reps_[which];
    // Moves the chosen distance to the front and keeps the others in order: which 2 turns a, b, c,
    // d into c, a, b, d.
    for (uint32_t i = which; i > 0; --i) {
      reps_[i] = reps_[i - 1];
    }
    reps_[0] = distance;
  }
  encode_length(rep_length, count - 2);
  state_ = state_ < 7 ? 8 : 11;
  copy(reps_[0], count);
}

std::vector<uint8_t> test_encoder::finish() {
  // Five shifts empty the cached byte and the four bytes of low_.
  for (int i = 0; i < 5; ++i) {
    shift_low();
  }
  return stream_;
}

}  // namespace lzma_test
