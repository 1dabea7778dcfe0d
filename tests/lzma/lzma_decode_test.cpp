// The stream decoder on streams made by the test encoder: start bytes, the
// final check, literal contexts and states, copies, repeats and end markers.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "lzma/lzma.h"
#include "tests/lzma/decode_harness.h"
#include "tests/lzma/host_globals.h"
#include "tests/lzma/test_encoder.h"

namespace {

using lzma_test::area_fill;
using lzma_test::decode;
using lzma_test::prefix;
using lzma_test::test_encoder;

std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The area after a decode that wrote `written` and left the rest alone.
std::vector<uint8_t> area_with(const std::vector<uint8_t>& written, size_t area_size) {
  std::vector<uint8_t> area(written);
  area.resize(area_size, area_fill);
  return area;
}

std::vector<uint32_t> workspace_copy(uint32_t lc, uint32_t lp) {
  return std::vector<uint32_t>(lzma_workspace, lzma_workspace + lzma_test::workspace_cells(lc, lp));
}

// Indices of the cells in [first, first + count) that differ between two copies.
std::vector<uint32_t> changed_cells(const std::vector<uint32_t>& before,
                                    const std::vector<uint32_t>& after, uint32_t first,
                                    uint32_t count) {
  std::vector<uint32_t> changed;
  for (uint32_t i = first; i < first + count; ++i) {
    if (before[i] != after[i]) {
      changed.push_back(i);
    }
  }
  return changed;
}

uint32_t cells_away_from_start(uint32_t first, uint32_t count) {
  uint32_t n = 0;
  for (uint32_t i = first; i < first + count; ++i) {
    n += lzma_workspace[i] != 1024;
  }
  return n;
}

// A mixed stream: literals, every kind of copy and repeat.
test_encoder mixed_symbols() {
  test_encoder encoder(3, 0, 2);
  encoder.literals("the quick brown fox ");
  encoder.match(19, 4);
  encoder.literals("jumps over ");
  encoder.long_repeat(0, 5);
  encoder.short_repeat();
  encoder.literal('!');
  encoder.match(30, 12);
  encoder.long_repeat(1, 3);
  encoder.long_repeat(2, 20);
  encoder.long_repeat(3, 2);
  encoder.literals("lazy dog");
  encoder.match(2, 273);
  return encoder;
}

TEST(lzma_decode, fewer_than_five_input_bytes_fail_with_the_workspace_filled) {
  for (uint32_t length = 0; length <= 4; ++length) {
    for (uint32_t output_size : {0u, 1u, 100u}) {
      const auto out = decode(std::vector<uint8_t>(length, 0), 1, 2, 2, output_size);
      EXPECT_EQ(out.result, lzma_data_error) << length << " bytes, size " << output_size;
      EXPECT_EQ(out.area, std::vector<uint8_t>(output_size, area_fill));
      EXPECT_EQ(cells_away_from_start(0, lzma_test::workspace_cells(1, 2)), 0u);
    }
  }
}

TEST(lzma_decode, five_start_bytes_and_output_size_zero_need_nothing_else) {
  const std::vector<uint8_t> start{0x00, 0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(decode(start, 0, 0, 0, 0).result, lzma_ok);
  const auto out = decode(start, 0, 0, 0, 10);
  EXPECT_EQ(out.result, lzma_data_error);
}

TEST(lzma_decode, mixed_symbols_round_trip) {
  test_encoder encoder = mixed_symbols();
  const std::vector<uint8_t> stream = encoder.finish();
  const auto out = decode(stream, 3, 0, 2, static_cast<uint32_t>(encoder.unpacked().size()));
  EXPECT_EQ(out.result, lzma_ok);
  EXPECT_EQ(out.area, encoder.unpacked());
}

TEST(lzma_decode, first_start_byte_may_hold_any_value) {
  test_encoder encoder = mixed_symbols();
  std::vector<uint8_t> stream = encoder.finish();
  const uint32_t size = static_cast<uint32_t>(encoder.unpacked().size());
  for (uint8_t first : {0x01, 0x80, 0xFF}) {
    stream[0] = first;
    const auto out = decode(stream, 3, 0, 2, size);
    EXPECT_EQ(out.result, lzma_ok) << int(first);
    EXPECT_EQ(out.area, encoder.unpacked());
  }
}

// Every cut of a stream that the decoder needs whole fails, having written
// a correct prefix of the output and nothing else, and never reads at the cut.
TEST(lzma_decode, every_cut_fails_after_a_correct_prefix) {
  test_encoder encoder = mixed_symbols();
  const std::vector<uint8_t> stream = encoder.finish();
  const std::vector<uint8_t>& full = encoder.unpacked();
  const uint32_t size = static_cast<uint32_t>(full.size());
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    const auto out = decode(prefix(stream, cut), 3, 0, 2, size);
    ASSERT_EQ(out.result, lzma_data_error) << "cut at " << cut;
    size_t written = 0;
    while (written < size && out.area[written] == full[written]) {
      ++written;
    }
    EXPECT_EQ(out.area, area_with(prefix(full, written), size)) << "cut at " << cut;
  }
}

// Streams whose last decision leaves the range below 2^24 end with a byte
// that only the final check asks for; the others do not.
TEST(lzma_decode, final_check_wants_the_last_byte_without_reading_it) {
  bool seen[2] = {false, false};
  for (uint32_t n = 1; n < 64 && !(seen[0] && seen[1]); ++n) {
    test_encoder encoder(0, 0, 0);
    for (uint32_t i = 0; i < n; ++i) {
      encoder.literal(static_cast<uint8_t>('a' + i % 7));
    }
    const std::vector<uint8_t> stream = encoder.finish();
    const bool check_byte = encoder.ends_with_check_byte();
    seen[check_byte] = true;
    EXPECT_EQ(decode(prefix(stream, stream.size() - 1), 0, 0, 0, n).result, lzma_data_error) << n;
    if (check_byte) {
      // The last byte lies on an unreadable page: counted, never read.
      const auto out = decode(prefix(stream, stream.size() - 1), 0, 0, 0, n, n, 1);
      EXPECT_EQ(out.result, lzma_ok) << n;
      EXPECT_EQ(out.area, encoder.unpacked());
    } else {
      const auto out = decode(stream, 0, 0, 0, n);
      EXPECT_EQ(out.result, lzma_ok) << n;
      EXPECT_EQ(out.area, encoder.unpacked());
    }
  }
  EXPECT_TRUE(seen[0] && seen[1]);
}

// The coder a literal uses, seen as the one literal coder whose cells move
// when that literal is decoded after the ones before it.
struct context_case {
  uint32_t lc, lp;
  std::vector<uint8_t> bytes;
  uint32_t coder_cell;  // first cell of the last literal's coder
};

class literal_context : public testing::TestWithParam<context_case> {};

TEST_P(literal_context, picks_the_coder_from_position_and_previous_byte) {
  const context_case& c = GetParam();
  test_encoder encoder(c.lc, c.lp, 0);
  for (uint8_t b : c.bytes) {
    encoder.literal(b);
  }
  const std::vector<uint8_t> stream = encoder.finish();
  const uint32_t n = static_cast<uint32_t>(c.bytes.size());
  const uint32_t cells = lzma_test::workspace_cells(c.lc, c.lp);
  ASSERT_EQ(decode(stream, c.lc, c.lp, 0, n - 1).result, lzma_ok);
  const std::vector<uint32_t> before = workspace_copy(c.lc, c.lp);
  const auto out = decode(stream, c.lc, c.lp, 0, n);
  ASSERT_EQ(out.result, lzma_ok);
  EXPECT_EQ(out.area, c.bytes);
  const std::vector<uint32_t> changed =
      changed_cells(before, workspace_copy(c.lc, c.lp), 1846, cells - 1846);
  ASSERT_FALSE(changed.empty());
  EXPECT_GT(changed.front(), c.coder_cell);
  EXPECT_LT(changed.back(), c.coder_cell + 256);  // plain literal: offsets 1..255
}

INSTANTIATE_TEST_SUITE_P(
    cases, literal_context,
    testing::Values(context_case{3, 0, {0xE0, 'X'}, 7222},  // previous byte 0xE0: context 7
                    context_case{1, 2, {0, 0, 0, 0, 0, 0x80, 'X'}, 5686},  // position 6: 5
                    context_case{0, 0, {0xFF, 0x12}, 1846},
                    context_case{8, 0, {0x00, 0x9C, 'X'}, 1846 + 0x9C * 768},
                    context_case{0,
                                 4,
                                 {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                                 1846 + 15 * 768},
                    context_case{8, 4, {1, 2, 3, 0xAB, 'X'}, 1846 + ((4 << 8) + 0xAB) * 768}));

// After "a" and a copy of it, the next literal is matched against 'a'
// (0x61): matched cells up to the first differing bit, plain cells after.
struct matched_case {
  uint8_t byte;
  uint32_t matched_cells;  // cells at offsets 256..767 that moved
  uint32_t plain_cells;    // at offsets 1..255, the first literal's 8 included
};

class matched_literal : public testing::TestWithParam<matched_case> {};

TEST_P(matched_literal, switches_to_the_plain_tree_after_the_first_mismatch) {
  const matched_case& c = GetParam();
  test_encoder encoder(0, 0, 0);
  encoder.literal('a');
  encoder.match(0, 2);
  encoder.literal(c.byte);
  const auto out = decode(encoder.finish(), 0, 0, 0, 4);
  ASSERT_EQ(out.result, lzma_ok);
  EXPECT_EQ(out.area, encoder.unpacked());
  EXPECT_EQ(cells_away_from_start(1846 + 256, 512), c.matched_cells);
  EXPECT_EQ(cells_away_from_start(1846 + 1, 255), c.plain_cells);
  EXPECT_EQ(lzma_workspace[1846], 1024u);
}

INSTANTIATE_TEST_SUITE_P(cases, matched_literal,
                         testing::Values(matched_case{0x61, 8, 8},    // no bit differs
                                         matched_case{0xE1, 1, 15},   // the first bit differs
                                         matched_case{0x60, 8, 8}));  // only the last

// The decoder's state after a run of symbols, seen through the IsMatch cell
// that the next symbol adapts (pb 0: cell 16 * state). L is a literal, M a
// match with distance 0, R a long repeat at rep0, S a short repeat.
struct state_case {
  const char* symbols;
  uint32_t state;
};

class state_transition : public testing::TestWithParam<state_case> {};

void encode_symbols(test_encoder& encoder, const char* symbols) {
  for (const char* s = symbols; *s != 0; ++s) {
    switch (*s) {
      case 'L':
        encoder.literal('b');
        break;
      case 'M':
        encoder.match(0, 2);
        break;
      case 'R':
        encoder.long_repeat(0, 2);
        break;
      case 'S':
        encoder.short_repeat();
        break;
    }
  }
}

TEST_P(state_transition, follows_the_published_table) {
  const state_case& c = GetParam();
  test_encoder encoder(0, 0, 0);
  encode_symbols(encoder, c.symbols);
  const uint32_t before_size = static_cast<uint32_t>(encoder.unpacked().size());
  encoder.literal('z');
  const std::vector<uint8_t> stream = encoder.finish();
  const uint32_t size = before_size + 1;

  ASSERT_EQ(decode(stream, 0, 0, 0, before_size).result, lzma_ok);
  const std::vector<uint32_t> before = workspace_copy(0, 0);
  const auto out = decode(stream, 0, 0, 0, size);
  ASSERT_EQ(out.result, lzma_ok);
  EXPECT_EQ(out.area, encoder.unpacked());
  EXPECT_EQ(changed_cells(before, workspace_copy(0, 0), 0, 192),
            std::vector<uint32_t>{16 * c.state})
      << c.symbols;
}

INSTANTIATE_TEST_SUITE_P(
    cases, state_transition,
    testing::Values(state_case{"L", 0}, state_case{"LM", 7}, state_case{"LR", 8},
                    state_case{"LS", 9}, state_case{"LMM", 10}, state_case{"LMR", 11},
                    state_case{"LMS", 11}, state_case{"LML", 4}, state_case{"LRL", 5},
                    state_case{"LSL", 6}, state_case{"LMML", 4}, state_case{"LMRL", 5},
                    state_case{"LMLL", 1}, state_case{"LRLL", 2}, state_case{"LSLL", 3},
                    state_case{"LSLLL", 0}, state_case{"LLM", 7}, state_case{"LMMM", 10},
                    state_case{"LMLLL", 0}, state_case{"LRLLL", 0}, state_case{"LMMR", 11},
                    state_case{"LMSS", 11}, state_case{"LMLM", 7}, state_case{"LMLLS", 9}));

// The first symbol of a call may not copy: nothing has been written yet.
class first_symbol : public testing::TestWithParam<const char*> {};

TEST_P(first_symbol, copying_fails_with_nothing_written) {
  test_encoder encoder(1, 2, 2);
  const std::string kind = GetParam();
  if (kind == "match") encoder.match(0, 2);
  if (kind == "far match") encoder.match(1000, 50);
  if (kind == "short repeat") encoder.short_repeat();
  if (kind == "rep0") encoder.long_repeat(0, 2);
  if (kind == "rep1") encoder.long_repeat(1, 9);
  if (kind == "rep2") encoder.long_repeat(2, 17);
  if (kind == "rep3") encoder.long_repeat(3, 273);
  encoder.literals("more");
  const auto out = decode(encoder.finish(), 1, 2, 2, 100);
  EXPECT_EQ(out.result, lzma_data_error);
  EXPECT_EQ(out.area, std::vector<uint8_t>(100, area_fill));
}

INSTANTIATE_TEST_SUITE_P(kinds, first_symbol,
                         testing::Values("match", "far match", "short repeat", "rep0", "rep1",
                                         "rep2", "rep3"));

// All four repeat distances start as the byte just before.
TEST(lzma_decode, repeats_after_a_first_literal_use_the_start_distances) {
  for (uint32_t which = 0; which < 4; ++which) {
    test_encoder encoder(0, 0, 0);
    encoder.literal('x');
    encoder.long_repeat(which, 5);
    const auto out = decode(encoder.finish(), 0, 0, 0, 6);
    EXPECT_EQ(out.result, lzma_ok) << which;
    EXPECT_EQ(out.area, bytes_of("xxxxxx")) << which;
  }
  test_encoder encoder(0, 0, 0);
  encoder.literal('x');
  encoder.short_repeat();
  const auto out = decode(encoder.finish(), 0, 0, 0, 2);
  EXPECT_EQ(out.result, lzma_ok);
  EXPECT_EQ(out.area, bytes_of("xx"));
}

struct copy_case {
  const char* literals;
  uint32_t distance;
  uint32_t count;
  lzma_result result;
  std::string expected;  // the whole output written
};

class simple_match : public testing::TestWithParam<copy_case> {};

TEST_P(simple_match, copies_from_the_output_itself) {
  const copy_case& c = GetParam();
  test_encoder encoder(0, 0, 0);
  encoder.literals(c.literals);
  encoder.match(c.distance, c.count);
  const uint32_t size = static_cast<uint32_t>(strlen(c.literals) + c.count);
  const auto out = decode(encoder.finish(), 0, 0, 0, size);
  EXPECT_EQ(out.result, c.result);
  EXPECT_EQ(out.area, area_with(bytes_of(c.expected), size));
}

INSTANTIATE_TEST_SUITE_P(cases, simple_match,
                         testing::Values(copy_case{"abcdefgh", 7, 3, lzma_ok, "abcdefghabc"},
                                         copy_case{"abcdefgh", 8, 3, lzma_data_error, "abcdefgh"},
                                         copy_case{"a", 0, 273, lzma_ok, std::string(274, 'a')},
                                         copy_case{"abc", 2, 10, lzma_ok, "abcabcabcabca"},
                                         copy_case{"abc", 0xFFFFFFFE, 2, lzma_data_error, "abc"},
                                         copy_case{"abc", 0x7FFFFFFF, 2, lzma_data_error, "abc"}));

// Copy counts through each branch of the length coder, and the position
// slot tree that counts 2, 3, 4 and the rest choose.
struct length_case {
  uint32_t count;
  uint32_t pos_slot_tree;
};

class match_length : public testing::TestWithParam<length_case> {};

TEST_P(match_length, decodes_the_count_and_picks_the_slot_tree) {
  const length_case& c = GetParam();
  test_encoder encoder(0, 0, 0);
  encoder.literals("abcd");
  const uint32_t before_size = 4;
  encoder.match(3, c.count);
  const std::vector<uint8_t> stream = encoder.finish();
  ASSERT_EQ(decode(stream, 0, 0, 0, before_size).result, lzma_ok);
  const std::vector<uint32_t> before = workspace_copy(0, 0);
  const auto out = decode(stream, 0, 0, 0, before_size + c.count);
  EXPECT_EQ(out.result, lzma_ok);
  EXPECT_EQ(out.area, encoder.unpacked());
  const std::vector<uint32_t> slot_cells = changed_cells(before, workspace_copy(0, 0), 432, 256);
  ASSERT_FALSE(slot_cells.empty());
  EXPECT_EQ((slot_cells.front() - 432) / 64, c.pos_slot_tree);
  EXPECT_EQ((slot_cells.back() - 432) / 64, c.pos_slot_tree);
}

INSTANTIATE_TEST_SUITE_P(cases, match_length,
                         testing::Values(length_case{2, 0}, length_case{3, 1}, length_case{4, 2},
                                         length_case{5, 3}, length_case{9, 3}, length_case{10, 3},
                                         length_case{17, 3}, length_case{18, 3},
                                         length_case{273, 3}));

// Distances from every kind of position slot: direct slots, the reverse
// trees of slots 4 to 13, direct bits with the Align tree above them.
TEST(lzma_decode, distances_of_every_slot_kind_round_trip) {
  test_encoder encoder(0, 0, 0);
  uint32_t seed = 1;
  for (uint32_t i = 0; i < 300000; ++i) {
    seed = seed * 1103515245 + 12345;
    encoder.literal(static_cast<uint8_t>(seed >> 16));
  }
  const uint32_t distances[] = {0,   1,   2,    3,    4,    5,     6,     7,      11,
                                12,  16,  23,   24,   32,   63,    96,    127,    128,
                                129, 191, 4095, 4096, 4097, 65535, 65536, 299000, 100000};
  for (uint32_t distance : distances) {
    encoder.match(distance, 7);
    encoder.literal(0x42);
  }
  const uint32_t size = static_cast<uint32_t>(encoder.unpacked().size());
  const auto out = decode(encoder.finish(), 0, 0, 0, size);
  EXPECT_EQ(out.result, lzma_ok);
  EXPECT_TRUE(out.area == encoder.unpacked());
}

// A last direct bit of 1 followed only by 0 bits leaves the code exactly at
// the halved range: the bit is 1 there.
TEST(lzma_decode, direct_bit_at_the_interval_edge_is_one) {
  for (uint32_t distance : {144u, 4112u}) {  // direct bits ending in 1, Align bits 0
    test_encoder encoder(0, 0, 0);
    for (uint32_t i = 0; i < 5000; ++i) {
      encoder.literal(static_cast<uint8_t>(i ^ (i >> 3)));
    }
    encoder.match(distance, 2);
    const uint32_t size = static_cast<uint32_t>(encoder.unpacked().size());
    const auto out = decode(encoder.finish(), 0, 0, 0, size);
    EXPECT_EQ(out.result, lzma_ok) << distance;
    EXPECT_TRUE(out.area == encoder.unpacked()) << distance;
  }
}

// Input that runs out inside a far match's direct bits ends the decode there:
// the Align bits behind them find nothing to read, so no input byte is read
// a second time and no Align cell adapts. Packed with lc 7, lp 1, pb 2 and
// 7 bytes to unpack: two literals, then a match cut in its direct bits.
TEST(lzma_decode, input_used_up_in_the_direct_bits_stops_before_the_align_bits) {
  const std::vector<uint8_t> stream{0x16, 0x34, 0x9e, 0xe1, 0xfb, 0xd6, 0xba, 0x94, 0x57};
  const auto out = decode(stream, 7, 1, 2, 7);
  EXPECT_EQ(out.result, lzma_data_error);
  EXPECT_EQ(out.area, area_with({'i', '{'}, 7));
  for (uint32_t cell = 802; cell < 818; ++cell) {
    EXPECT_EQ(lzma_workspace[cell], 1024u) << "Align cell " << cell;
  }
}

// An output size inside a copy cuts it there: no error, no more input read.
TEST(lzma_decode, copy_cut_at_the_output_size_succeeds) {
  for (const bool repeat : {false, true}) {
    test_encoder encoder(0, 0, 0);
    encoder.literals("abc");
    if (repeat) {
      encoder.match(2, 2);
      encoder.long_repeat(0, 200);
    } else {
      encoder.match(2, 200);
    }
    encoder.literals("tail");
    const std::vector<uint8_t> stream = encoder.finish();
    for (uint32_t size : {4u, 8u, 100u}) {
      const auto out = decode(stream, 0, 0, 0, size + 10, size);
      EXPECT_EQ(out.result, lzma_ok) << size;
      EXPECT_EQ(out.area, area_with(prefix(encoder.unpacked(), size), size + 10)) << size;
    }
  }
}

// End markers stop the decode wherever they stand, whatever length they carry.
struct marker_case {
  const char* literals;
  uint32_t length_value;
  bool symbols_behind;
  // A simple match between the literals and the marker, when count is not 0.
  uint32_t match_distance = 0;
  uint32_t match_count = 0;
};

class end_marker : public testing::TestWithParam<marker_case> {};

TEST_P(end_marker, ends_the_decode_successfully_with_the_rest_untouched) {
  const marker_case& c = GetParam();
  test_encoder encoder(1, 2, 2);
  encoder.literals(c.literals);
  if (c.match_count != 0) {
    encoder.match(c.match_distance, c.match_count);
  }
  encoder.end_marker(c.length_value);
  const std::vector<uint8_t> written = encoder.unpacked();
  const size_t needed = encoder.bytes_needed();
  if (c.symbols_behind) {
    encoder.literals("never decoded");
    encoder.match(3, 30);
  }
  const std::vector<uint8_t> stream = encoder.finish();
  // Whatever follows the marker lies on the unreadable page.
  const auto out = decode(prefix(stream, needed), 1, 2, 2, 1000, 1000,
                          static_cast<uint32_t>(stream.size() - needed));
  EXPECT_EQ(out.result, lzma_ok);
  EXPECT_EQ(out.area, area_with(written, 1000));
}

INSTANTIATE_TEST_SUITE_P(cases, end_marker,
                         testing::Values(marker_case{"", 0, false}, marker_case{"hello", 0, false},
                                         marker_case{"hello", 1, false},
                                         marker_case{"hello", 271, false},
                                         marker_case{"", 271, true},
                                         marker_case{"hello", 17, true},
                                         // Distance 4 adapts the reverse trees' first cell,
                                         // right after slot tree 3's last one, which only a
                                         // marker with a long length reads.
                                         marker_case{"hello", 17, false, 4, 40}));

// A stream ending at an end marker, told its exact length, stops before the
// marker; told more, or the largest size, it stops at the marker.
TEST(lzma_decode, output_size_and_end_marker_agree_either_way) {
  test_encoder encoder(0, 0, 0);
  encoder.literals("abcabc");
  encoder.match(2, 40);
  const size_t before_marker = encoder.bytes_needed();
  encoder.end_marker();
  const std::vector<uint8_t> stream = encoder.finish();
  const uint32_t length = static_cast<uint32_t>(encoder.unpacked().size());
  // Told its exact length it never reads the marker.
  const auto exact = decode(prefix(stream, before_marker), 0, 0, 0, length, length,
                            static_cast<uint32_t>(stream.size() - before_marker));
  EXPECT_EQ(exact.result, lzma_ok);
  EXPECT_EQ(exact.area, encoder.unpacked());
  for (uint32_t claimed : {length + 1, 0xFFFFFFFFu}) {
    const auto out = decode(stream, 0, 0, 0, length, claimed);
    EXPECT_EQ(out.result, lzma_ok) << claimed;
    EXPECT_EQ(out.area, encoder.unpacked());
  }
}

TEST(lzma_decode, end_marker_still_needs_the_check_byte) {
  bool tested = false;
  for (uint32_t n = 0; n < 64 && !tested; ++n) {
    test_encoder encoder(0, 0, 0);
    for (uint32_t i = 0; i < n; ++i) {
      encoder.literal(static_cast<uint8_t>("hello"[i % 5]));
    }
    encoder.end_marker();
    const std::vector<uint8_t> stream = encoder.finish();
    if (!encoder.ends_with_check_byte()) {
      continue;
    }
    tested = true;
    const auto cut = decode(prefix(stream, stream.size() - 1), 0, 0, 0, 100);
    EXPECT_EQ(cut.result, lzma_data_error);
    EXPECT_EQ(cut.area, area_with(encoder.unpacked(), 100));
    EXPECT_EQ(decode(prefix(stream, stream.size() - 1), 0, 0, 0, 100, 100, 1).result, lzma_ok);
  }
  EXPECT_TRUE(tested);
}

// The header's dictionary size plays no part: the whole output is history.
TEST(lzma_decode, distance_beyond_the_dictionary_size_is_accepted) {
  test_encoder encoder(3, 0, 2);
  for (uint32_t i = 0; i < 5000; ++i) {
    encoder.literal(static_cast<uint8_t>(i * 7 + (i >> 5)));
  }
  encoder.match(4500, 100);
  const uint32_t size = static_cast<uint32_t>(encoder.unpacked().size());
  std::vector<uint8_t> packed =
      lzma_test::make_header(lzma_test::property_byte(3, 0, 2), 4096, size);
  const std::vector<uint8_t> stream = encoder.finish();
  packed.insert(packed.end(), stream.begin(), stream.end());

  packed_cursor = packed.data();
  packed_remaining = static_cast<uint32_t>(packed.size());
  ASSERT_TRUE(lzma_read_header());
  std::vector<uint8_t> output(size);
  EXPECT_EQ(
      lzma_decode(&lzma_properties, packed_cursor, packed_remaining, output.data(), unpacked_size),
      lzma_ok);
  EXPECT_EQ(output, encoder.unpacked());
}

// lc 8 with lp 4 fills 3,147,574 cells and not one more.
TEST(lzma_decode, largest_literal_context_fills_the_whole_workspace) {
  test_encoder encoder(8, 4, 4);
  encoder.literals("large contexts");
  encoder.match(5, 9);
  encoder.literals("!");
  const uint32_t size = static_cast<uint32_t>(encoder.unpacked().size());
  const auto out = decode(encoder.finish(), 8, 4, 4, size);
  EXPECT_EQ(out.result, lzma_ok);
  EXPECT_EQ(out.area, encoder.unpacked());
  EXPECT_EQ(lzma_workspace[lzma_test::workspace_cells_max - 1], 1024u);
}

}  // namespace
