// The LZMA stream decoder: range decoder, literals, matches and repeats.
//
// The output area is the only history: there is no window, so a copy may
// reach back to the first output byte and no further, whatever dictionary
// size the header named. The range coder normalises before each decision
// rather than after it; that is why the stream's last byte is only checked
// for at the end, never read.
//
// Literals and copies, which make up nearly every output byte, run in
// lzma_decode itself with the coder state in locals. Everything between an
// IsMatch bit of 1 and the copy goes through the small out-of-line steps
// below, on a range_decoder record, so that the board code stays small.
#include "lzma/lzma.h"

namespace {

constexpr uint32_t range_top = 1u << 24;
constexpr uint32_t cell_start = 1024;  // one half, in units of 1/2048

// Cell groups of the workspace, in cells from its first cell.
constexpr uint32_t is_match_cells = 0;  // 16 per state, one per posState
constexpr uint32_t is_rep_cells = 192;
constexpr uint32_t is_rep_g0_cells = 204;
constexpr uint32_t is_rep_g1_cells = 216;
constexpr uint32_t is_rep_g2_cells = 228;
constexpr uint32_t is_rep0_long_cells = 240;  // 16 per state, one per posState
constexpr uint32_t pos_slot_cells = 432;      // four 6-bit trees
constexpr uint32_t spec_pos_cells = 688;
constexpr uint32_t align_cells = 802;
constexpr uint32_t match_length_coder = 818;
constexpr uint32_t rep_length_coder = 1332;
constexpr uint32_t literal_coders = 1846;
constexpr uint32_t literal_coder_cells = 768;

// Offsets within a length coder.
constexpr uint32_t length_choice = 0;
constexpr uint32_t length_choice2 = 1;
constexpr uint32_t length_low = 2;  // 8 cells per posState
constexpr uint32_t length_mid = 130;
constexpr uint32_t length_high = 258;

// States 0..6 follow a literal, 7..11 a match or repeat.
constexpr uint32_t first_match_state = 7;

#define LZMA_ALWAYS_INLINE inline __attribute__((always_inline))
// A build optimised for size (the board's) keeps the shared steps out of
// line; elsewhere the compiler may copy them into their callers for speed.
#if defined(__OPTIMIZE_SIZE__)
#define LZMA_SHARED_STEP __attribute__((noinline))
#else
#define LZMA_SHARED_STEP
#endif

// Takes one more input byte when the range has become too narrow for the
// next decision. False when that byte is needed and the input is used up.
LZMA_ALWAYS_INLINE bool range_normalize(uint32_t& range, uint32_t& code, const uint8_t*& cursor,
                                        const uint8_t* limit) {
  if (range < range_top) {
    if (cursor == limit) {
      return false;
    }
    code = (code << 8) | *cursor++;
    range <<= 8;
  }
  return true;
}

// One adaptive decision on an already normalised range; adapts the cell.
LZMA_ALWAYS_INLINE uint32_t range_decode_normalized_bit(uint32_t& range, uint32_t& code,
                                                        uint32_t* cell) {
  const uint32_t probability = *cell;
  const uint32_t bound = (range >> 11) * probability;
  if (code < bound) {
    range = bound;
    *cell = probability + ((2048 - probability) >> 5);
    return 0;
  }
  range -= bound;
  code -= bound;
  *cell = probability - (probability >> 5);
  return 1;
}

// The coder state as the out-of-line steps see it. A decoder that has run
// out of input is left with range 0 (which no live decoder ever has): every
// later step then finds the range short and the input still used up, so it
// reads nothing and adapts no cell, and the caller needs to look only once,
// before it writes anything.
struct range_decoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* cursor;
  const uint8_t* limit;
};

// Both steps work on the coder's fields in registers and store them once.
LZMA_SHARED_STEP uint32_t range_decode_bit(range_decoder* decoder, uint32_t* cell) {
  uint32_t range = decoder->range;
  uint32_t code = decoder->code;
  if (!range_normalize(range, code, decoder->cursor, decoder->limit)) {
    decoder->range = 0;
    return 0;
  }
  const uint32_t bit = range_decode_normalized_bit(range, code, cell);
  decoder->range = range;
  decoder->code = code;
  return bit;
}

// count is 1 or more; the first bit decoded is the most significant. The
// cursor advances in the record itself, so a decoder that runs out here
// leaves it at the limit for the Align bits that follow.
LZMA_SHARED_STEP uint32_t range_decode_direct_bits(range_decoder* decoder, uint32_t count) {
  uint32_t range = decoder->range;
  uint32_t code = decoder->code;
  uint32_t value = 0;
  do {
    if (!range_normalize(range, code, decoder->cursor, decoder->limit)) {
      decoder->range = 0;
      return 0;
    }
    range >>= 1;
    uint32_t bit = 0;
    if (code >= range) {
      code -= range;
      bit = 1;
    }
    value = (value << 1) | bit;
  } while (--count != 0);
  decoder->range = range;
  decoder->code = code;
  return value;
}

// Node m of a tree is cell first + m; the root is node 1.
LZMA_SHARED_STEP uint32_t range_decode_bit_tree(range_decoder* decoder, uint32_t* first,
                                                uint32_t count) {
  uint32_t node = 1;
  for (uint32_t i = 0; i < count; ++i) {
    node = (node << 1) + range_decode_bit(decoder, first + node);
  }
  return node - (1u << count);
}

LZMA_SHARED_STEP uint32_t range_decode_reverse_bit_tree(range_decoder* decoder, uint32_t* first,
                                                        uint32_t count) {
  uint32_t node = 1;
  uint32_t value = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bit = range_decode_bit(decoder, first + node);
    node = (node << 1) + bit;
    value |= bit << i;
  }
  return value;
}

// The length value, 0..271; the copy count is two more.
LZMA_SHARED_STEP uint32_t lzma_decode_length(range_decoder* decoder, uint32_t* coder,
                                             uint32_t pos_state) {
  if (range_decode_bit(decoder, coder + length_choice) == 0) {
    return range_decode_bit_tree(decoder, coder + length_low + 8 * pos_state, 3);
  }
  if (range_decode_bit(decoder, coder + length_choice2) == 0) {
    return 8 + range_decode_bit_tree(decoder, coder + length_mid + 8 * pos_state, 3);
  }
  return 16 + range_decode_bit_tree(decoder, coder + length_high, 8);
}

// A simple match's distance; 0xFFFFFFFF is the end marker.
uint32_t lzma_decode_distance(range_decoder* decoder, uint32_t* cells, uint32_t length) {
  const uint32_t length_state = length < 4 ? length : 3;
  const uint32_t slot =
      range_decode_bit_tree(decoder, cells + pos_slot_cells + 64 * length_state, 6);
  if (slot < 4) {
    return slot;
  }
  const uint32_t low_bits = (slot >> 1) - 1;
  const uint32_t base = (2 | (slot & 1)) << low_bits;
  if (slot < 14) {
    return base + range_decode_reverse_bit_tree(decoder, cells + spec_pos_cells + base - slot - 1,
                                                low_bits);
  }
  const uint32_t middle = range_decode_direct_bits(decoder, low_bits - 4) << 4;
  return base + middle + range_decode_reverse_bit_tree(decoder, cells + align_cells, 4);
}

// The decoder variables a match or repeat changes. Repeat distances are
// held as distance + 1: the number of bytes back from the position.
struct match_history {
  uint32_t state;
  uint32_t rep0;
  uint32_t rep1;
  uint32_t rep2;
  uint32_t rep3;
};

// Everything after an IsMatch bit of 1, up to the copy. Returns how many
// bytes to copy from rep0 back: 1 for a short repeat, 2..273 for a simple
// match or long repeat, 0 for the end marker.
uint32_t lzma_decode_match(range_decoder* decoder, uint32_t* cells, match_history* history,
                           uint32_t pos_state) {
  const uint32_t state = history->state;
  const bool after_literal = state < first_match_state;
  if (range_decode_bit(decoder, cells + is_rep_cells + state) == 0) {
    history->rep3 = history->rep2;
    history->rep2 = history->rep1;
    history->rep1 = history->rep0;
    const uint32_t length = lzma_decode_length(decoder, cells + match_length_coder, pos_state);
    history->state = after_literal ? 7 : 10;
    history->rep0 = lzma_decode_distance(decoder, cells, length) + 1;
    return history->rep0 == 0 ? 0 : length + 2;
  }
  if (range_decode_bit(decoder, cells + is_rep_g0_cells + state) == 0) {
    if (range_decode_bit(decoder, cells + is_rep0_long_cells + 16 * state + pos_state) == 0) {
      history->state = after_literal ? 9 : 11;
      return 1;
    }
  } else {
    uint32_t distance;
    if (range_decode_bit(decoder, cells + is_rep_g1_cells + state) == 0) {
      distance = history->rep1;
    } else {
      if (range_decode_bit(decoder, cells + is_rep_g2_cells + state) == 0) {
        distance = history->rep2;
      } else {
        distance = history->rep3;
        history->rep3 = history->rep2;
      }
      history->rep2 = history->rep1;
    }
    history->rep1 = history->rep0;
    history->rep0 = distance;
  }
  history->state = after_literal ? 8 : 11;
  return lzma_decode_length(decoder, cells + rep_length_coder, pos_state) + 2;
}

}  // namespace

extern "C" lzma_result lzma_decode(lzma_properties_record* properties, const uint8_t* input,
                                   uint32_t input_length, uint8_t* output, uint32_t output_size) {
  uint32_t* const cells = lzma_workspace;
  properties->probabilities = cells;
  const uint32_t lc = properties->lc;
  const uint32_t lp_mask = (1u << properties->lp) - 1;
  const uint32_t pb_mask = (1u << properties->pb) - 1;

  // Filled before the first input byte is looked at: a call that fails at
  // once still leaves every cell at its start value.
  const uint32_t cell_count = literal_coders + (literal_coder_cells << (lc + properties->lp));
  for (uint32_t i = 0; i < cell_count; ++i) {
    cells[i] = cell_start;
  }

  const uint8_t* cursor = input;
  const uint8_t* const limit = input + input_length;
  // The first start byte only has to be there; shifting five bytes in drops it.
  uint32_t code = 0;
  for (uint32_t i = 0; i < 5; ++i) {
    if (cursor == limit) {
      return lzma_data_error;
    }
    code = (code << 8) | *cursor++;
  }
  uint32_t range = 0xFFFFFFFF;

  uint32_t state = 0;
  uint32_t rep0 = 1;  // rep1..rep3 stay in history; only matches use them
  match_history history = {0, 1, 1, 1, 1};
  uint32_t position = 0;
  uint32_t previous_byte = 0;

  while (position < output_size) {
    const uint32_t pos_state = position & pb_mask;
    if (!range_normalize(range, code, cursor, limit)) {
      return lzma_data_error;
    }
    if (range_decode_normalized_bit(range, code, cells + is_match_cells + 16 * state + pos_state) ==
        0) {
      uint32_t* const coder =
          cells + literal_coders +
          literal_coder_cells * (((position & lp_mask) << lc) + (previous_byte >> (8 - lc)));
      // While the bits so far equal the match byte's, offset is 256, and the
      // match byte's next bit, shifted into bit 8, adds 0 or 256 more: the
      // matched cells for a match bit of 0 or 1. From the first bit that
      // differs, and for a plain literal from the start, offset is 0: the
      // plain tree, from the node reached.
      uint32_t node = 1;
      uint32_t offset = 0;
      uint32_t match_byte = 0;
      if (state >= first_match_state) {
        // rep0 never exceeds the position once a match has been copied, so
        // the match byte is always one this call wrote.
        match_byte = output[position - rep0];
        offset = 256;
      }
      for (uint32_t i = 0; i < 8; ++i) {
        match_byte <<= 1;
        const uint32_t match_bit = match_byte & offset;
        if (!range_normalize(range, code, cursor, limit)) {
          return lzma_data_error;
        }
        const uint32_t bit =
            range_decode_normalized_bit(range, code, coder + offset + match_bit + node);
        node = (node << 1) + bit;
        offset &= bit != 0 ? match_bit : ~match_bit;
      }
      previous_byte = node - 256;
      output[position++] = static_cast<uint8_t>(previous_byte);
      state = state < 4 ? 0 : (state < 10 ? state - 3 : state - 6);
      continue;
    }

    range_decoder decoder = {range, code, cursor, limit};
    history.state = state;
    history.rep0 = rep0;
    uint32_t count = lzma_decode_match(&decoder, cells, &history, pos_state);
    if (decoder.range == 0) {
      return lzma_data_error;
    }
    range = decoder.range;
    code = decoder.code;
    cursor = decoder.cursor;
    state = history.state;
    rep0 = history.rep0;
    if (count == 0) {
      break;  // end marker: the check below decides, at whatever position
    }
    // The only distance test: nothing before the first output byte exists.
    // At position 0 this also refuses a short repeat, as rep0 is at least 1.
    if (position < rep0) {
      return lzma_data_error;
    }
    const uint32_t room = output_size - position;
    if (count > room) {
      count = room;  // cut at the output size; the rest is dropped
    }
    uint8_t* to = output + position;
    uint8_t* const end = to + count;
    const uint8_t* from = to - rep0;
    position += count;
    // Byte by byte and ascending, so a count above the distance repeats the
    // bytes just written.
    do {
      *to++ = *from++;
    } while (to != end);
    previous_byte = to[-1];
  }

  // The byte one more normalisation would take must exist, but is not read.
  if (range < range_top && cursor == limit) {
    return lzma_data_error;
  }
  return lzma_ok;
}
