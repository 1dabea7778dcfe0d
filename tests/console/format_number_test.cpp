// Number fields: digits, sign, padding and the bytes around the field.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <ostream>
#include <string>

#include "console/console.h"

namespace {

// The members follow the parameter order of format_number after the buffer. Rows are filled by
// position and nearly all members are integers, so swapping two members would shift values without
// a compile error.
struct number_case {
  // The magnitude only; the sign comes from negative. -42 is value 42 with negative 1, and value 0
  // with negative 1 gives "-0".
  uint32_t value;
  uint32_t base;
  int32_t negative;
  // A minimum that counts the sign and never cuts digits. Zero and negative widths add no padding.
  int32_t width;
  // When non-zero, padding goes on the right and is spaces whatever pad_char says: -42 in width 5
  // is "-42  " even with '0'.
  int32_t left_adjust;
  // '0' goes between sign and digits, so -42 in width 5 is "-0042". Another character goes before
  // the sign, as in "**-123".
  int32_t pad_char;
  int32_t upper_case;
  std::string field;
};

// gtest finds this by argument-dependent lookup, so the name, signature and namespace must stay.
// Otherwise a failure would show the raw bytes of the struct.
void PrintTo(const number_case& c, std::ostream* out) {
  *out << "value " << c.value << " base " << c.base << " negative " << c.negative << " width "
       << c.width << " left_adjust " << c.left_adjust << " pad_char " << c.pad_char
       << " upper_case " << c.upper_case;
}

std::string ones(size_t count) { return std::string(count, '1'); }

const number_case number_cases[] = {
    {42, 10, 0, 0, 0, ' ', 0, "42"},
    {0, 10, 0, 0, 0, ' ', 0, "0"},
    {0, 16, 0, 4, 0, '0', 0, "0000"},
    {0, 10, 1, 0, 0, ' ', 0, "-0"},
    {0, 10, 1, 4, 0, '0', 0, "-000"},
    {42, 10, 1, 5, 0, '0', 0, "-0042"},
    {42, 10, 1, 4, 0, '0', 0, "-042"},
    {42, 10, 1, 3, 0, '0', 0, "-42"},
    {42, 10, 1, 2, 0, '0', 0, "-42"},
    {42, 10, 1, 5, 1, '0', 0, "-42  "},
    {42, 10, 1, 5, 0, ' ', 0, "  -42"},
    {123, 10, 1, 6, 0, '*', 0, "**-123"},
    {42, 10, 1, 5, 2, '*', 0, "-42  "},
    {42, 10, 0, 5, 1, ' ', 0, "42   "},
    {42, 10, 0, 5, 1, '*', 0, "42   "},
    {42, 10, 0, 5, 0, ' ', 0, "   42"},
    {42, 10, 0, 5, 0, '0', 0, "00042"},
    {123456, 10, 0, 3, 0, '0', 0, "123456"},
    {42, 10, 0, -5, 0, '0', 0, "42"},
    {42, 10, 0, INT32_MIN, 0, '0', 0, "42"},
    {0xDEADBEEF, 16, 0, 0, 0, ' ', 1, "DEADBEEF"},
    {0xDEADBEEF, 16, 0, 0, 0, ' ', 0, "deadbeef"},
    {0xDEADBEEF, 16, 0, 10, 0, '0', 1, "00DEADBEEF"},
    {0xDEADBEEF, 16, 0, 0, 0, ' ', 0x100, "DEADBEEF"},
    {255, 16, 0, 4, 0, ' ', 1, "  FF"},
    {0x1F, 16, 1, 6, 0, '0', 0, "-0001f"},
    {0xFFFFFFFF, 8, 0, 0, 0, ' ', 0, "37777777777"},
    {0xFFFFFFFF, 10, 0, 0, 0, ' ', 0, "4294967295"},
    {0xFFFFFFFF, 2, 0, 0, 0, ' ', 0, ones(32)},
    {0xFFFFFFFF, 2, 1, 0, 0, ' ', 0, "-" + ones(32)},
    {5, 2, 0, 8, 0, '0', 0, "00000101"},
    {0x80000000, 10, 1, 0, 0, ' ', 0, "-2147483648"},
    {0x80000000, 10, 1, 12, 0, '0', 0, "-02147483648"},
    {7, 10, 0, 256, 0, ' ', 0, std::string(255, ' ') + "7"},
    {7, 10, 1, 256, 0, '0', 0, "-" + std::string(254, '0') + "7"},
    {35, 36, 0, 0, 0, ' ', 1, "Z"},
    {35, 36, 0, 0, 0, ' ', 0, "z"},
    // Letters are counted on from 'A' or 'a', with no table to run out of.
    {36, 37, 0, 0, 0, ' ', 1, "["},
    {36, 37, 0, 0, 0, ' ', 0, "{"},
    // Only the low 8 bits of pad_char count: 0x130 is '0', 0x12A is '*'.
    {42, 10, 1, 5, 0, 0x130, 0, "-0042"},
    {42, 10, 0, 5, 0, 0x130, 0, "00042"},
    {42, 10, 1, 5, 0, 0x12A, 0, "**-42"},
    // Any non-zero truth value is true.
    {42, 10, 0x100, 5, 0, '0', 0, "-0042"},
    {42, 10, -1, 5, 0, ' ', 0, "  -42"},
};

class format_number_cases : public testing::TestWithParam<number_case> {};

TEST_P(format_number_cases, writes_exactly_the_field) {
  const number_case& c = GetParam();
  // Guard bytes before and after the field show that nothing else is touched.
  constexpr size_t guard = 16;
  // No expected field contains this byte, so a stray write of field text into a guard shows up.
  constexpr char filler = '\xA5';
  // The longest field in the table is 256 bytes, which leaves 44 of the middle 300 untouched.
  char buffer[guard + 300 + guard];
  memset(buffer, filler, sizeof buffer);

  const int32_t length = format_number(buffer + guard, c.value, c.base, c.negative, c.width,
                                       c.left_adjust, c.pad_char, c.upper_case);

  // Stops the test on a wrong length, because the checks below cast it to size_t and a negative
  // one would become huge.
  ASSERT_EQ(length, static_cast<int32_t>(c.field.size()));
  EXPECT_EQ(std::string(buffer + guard, static_cast<size_t>(length)), c.field);
  for (size_t position = 0; position < guard; ++position) {
    EXPECT_EQ(buffer[position], filler) << "byte " << position << " before the buffer";
  }
  // Starts right after the last field byte, so even a terminating NUL would fail. For "42" it
  // covers positions 18 to 331.
  for (size_t position = guard + static_cast<size_t>(length); position < sizeof buffer;
       ++position) {
    EXPECT_EQ(buffer[position], filler) << "byte " << position - guard << " of the buffer";
  }
}

// With no name generator gtest numbers the cases by row, so inserting a row renumbers those after
// it.
INSTANTIATE_TEST_SUITE_P(table, format_number_cases, testing::ValuesIn(number_cases));

}  // namespace
