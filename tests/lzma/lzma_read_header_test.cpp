// The 13-byte header: the property split, the size field and the cursor.
#include <gtest/gtest.h>

#include <vector>

#include "lzma/lzma.h"
#include "tests/lzma/test_encoder.h"

namespace {

// Lies outside the accepted ranges of lc (0..8), lp and pb (0..4), so a field that still holds 77
// after the call was not written.
constexpr uint32_t untouched = 77;

// Points the cursor at bytes as the boot flow would and reads the header.
bool read_header(const std::vector<uint8_t>& bytes, uint32_t remaining) {
  // The count is passed apart from the vector, so a test can claim a payload far longer than the
  // bytes it supplies. The cursor points into the caller's vector, which must outlive every check
  // on the cursor.
  packed_cursor = bytes.data();
  packed_remaining = remaining;
  lzma_properties = {untouched, untouched, untouched, nullptr};
  unpacked_size = 0;
  return lzma_read_header();
}

TEST(lzma_read_header, the_images_own_header) {
  // The property byte 0x6d is 109 = 2 * 45 + 2 * 9 + 1, which gives pb 2, lp 2 and lc 1. The size
  // bytes bd f7 f2 00, lowest first, make 0x00f2f7bd = 15923133.
  const std::vector<uint8_t> header{0x6d, 0x00, 0x00, 0x80, 0x00, 0xbd, 0xf7,
                                    0xf2, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_TRUE(read_header(header, 5024682));
  EXPECT_EQ(lzma_properties.lc, 1u);
  EXPECT_EQ(lzma_properties.lp, 2u);
  EXPECT_EQ(lzma_properties.pb, 2u);
  EXPECT_EQ(lzma_properties.probabilities, nullptr);
  EXPECT_EQ(unpacked_size, 15923133u);
  EXPECT_EQ(packed_cursor, header.data() + 13);
  EXPECT_EQ(packed_remaining, 5024669u);
}

struct split_case {
  uint8_t property_byte;
  uint32_t lc, lp, pb;
};

class property_split : public testing::TestWithParam<split_case> {};

TEST_P(property_split, writes_all_three_fields) {
  const split_case c = GetParam();
  const std::vector<uint8_t> header = lzma_test::make_header(c.property_byte, 1u << 23, 1000);
  EXPECT_TRUE(read_header(header, 13));
  EXPECT_EQ(lzma_properties.lc, c.lc);
  EXPECT_EQ(lzma_properties.lp, c.lp);
  EXPECT_EQ(lzma_properties.pb, c.pb);
  EXPECT_EQ(unpacked_size, 1000u);
}

// The pairs 8/9 and 44/45 sit on both sides of the points where lc carries into lp and lp into pb.
// 224 = 4 * 45 + 4 * 9 + 8 has all three fields at their maximum.
INSTANTIATE_TEST_SUITE_P(bytes, property_split,
                         testing::Values(split_case{0, 0, 0, 0}, split_case{8, 8, 0, 0},
                                         split_case{9, 0, 1, 0}, split_case{44, 8, 4, 0},
                                         split_case{45, 0, 0, 1}, split_case{93, 3, 0, 2},
                                         split_case{127, 1, 4, 2}, split_case{224, 8, 4, 4}));

class refused_property : public testing::TestWithParam<uint8_t> {};

TEST_P(refused_property, consumes_the_header_and_keeps_the_size_only) {
  const std::vector<uint8_t> header = lzma_test::make_header(GetParam(), 0, 0x12345678);
  // A refusal still moves the cursor past the whole header, leaving 100 - 13 = 87 bytes, so a
  // second call would start reading at the payload.
  EXPECT_FALSE(read_header(header, 100));
  EXPECT_EQ(lzma_properties.lc, untouched);
  EXPECT_EQ(lzma_properties.lp, untouched);
  EXPECT_EQ(lzma_properties.pb, untouched);
  EXPECT_EQ(lzma_properties.probabilities, nullptr);
  EXPECT_EQ(unpacked_size, 0x12345678u);
  EXPECT_EQ(packed_cursor, header.data() + 13);
  EXPECT_EQ(packed_remaining, 87u);
}

// 225 = 5 * 45 is the first value that would need pb 5; 255 is the largest a byte can hold.
INSTANTIATE_TEST_SUITE_P(bytes, refused_property, testing::Values(225, 255));

struct size_case {
  std::vector<uint8_t> dictionary;  // bytes 1..4
  std::vector<uint8_t> size;        // bytes 5..12
  uint32_t unpacked_size;
};

class size_field : public testing::TestWithParam<size_case> {};

TEST_P(size_field, keeps_the_low_half_unsigned) {
  const size_case& c = GetParam();
  // 0x5d is 93 = 2 * 45 + 3, hence the lc of 3 checked at the end.
  std::vector<uint8_t> header{0x5d};
  header.insert(header.end(), c.dictionary.begin(), c.dictionary.end());
  header.insert(header.end(), c.size.begin(), c.size.end());
  // Stops the test before the reader can run past a header that a mistyped case made too short.
  ASSERT_EQ(header.size(), 13u);
  EXPECT_TRUE(read_header(header, 13));
  EXPECT_EQ(unpacked_size, c.unpacked_size);
  EXPECT_EQ(lzma_properties.lc, 3u);
}

// The dictionary bytes vary to show that they do not leak into the size. The upper four size bytes
// are dropped, and a lone 0xff must give 255, which a sign-extended byte would not.
INSTANTIATE_TEST_SUITE_P(
    bytes, size_field,
    testing::Values(
        size_case{{0, 0, 0x80, 0}, {1, 2, 3, 4, 5, 6, 7, 8}, 0x04030201},
        size_case{{0xff, 0xff, 0xff, 0xff}, {1, 2, 3, 4, 5, 6, 7, 8}, 0x04030201},
        size_case{{0, 0, 0, 0}, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 0xFFFFFFFF},
        size_case{{0x12, 0x34, 0x56, 0x78}, {0xff, 0, 0, 0, 0, 0, 0, 0}, 255},
        size_case{{0, 0, 0x80, 0}, {0, 0, 0, 0x80, 0, 0, 0, 0}, 0x80000000},
        size_case{{0, 0, 0x80, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, 0}));

TEST(payload_next_byte, hands_out_unsigned_bytes_one_at_a_time) {
  const std::vector<uint8_t> bytes{0x00, 0x7f, 0x80, 0xff};
  packed_cursor = bytes.data();
  packed_remaining = 4;
  // The last two values catch a read through a signed char, which would turn 0x80 into 0xFFFFFF80.
  const uint32_t expected[] = {0, 127, 128, 255};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(payload_next_byte(), expected[i]);
    EXPECT_EQ(packed_cursor, bytes.data() + i + 1);
    EXPECT_EQ(packed_remaining, 3 - i);
  }
}

}  // namespace
