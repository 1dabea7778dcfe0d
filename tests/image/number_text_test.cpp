// The host programs' one reading of numbers: exact, or nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/number_text.h"

namespace {

struct number_case {
  const char* text;
  uint64_t limit;
  number_notation notation;
  std::optional<uint64_t> value;
};

constexpr uint64_t no_limit = UINT64_MAX;
constexpr auto plain = number_notation::decimal_or_hex;
constexpr auto c = number_notation::c_language;

const number_case cases[] = {
    {"0", no_limit, plain, 0},
    {"123", no_limit, plain, 123},
    {"0x7b", no_limit, plain, 123},
    {"0X7B", no_limit, plain, 123},
    {"010", no_limit, plain, 10},
    {"010", no_limit, c, 8},
    {"0", no_limit, c, 0},
    {"08", no_limit, c, std::nullopt},
    {"18446744073709551615", no_limit, plain, UINT64_MAX},
    {"0xffffffffffffffff", no_limit, plain, UINT64_MAX},
    // One past the largest: wrapped, it would read as 0.
    {"18446744073709551616", no_limit, plain, std::nullopt},
    {"0x10000000000000000", no_limit, plain, std::nullopt},
    {"4294967295", 0xffffffffu, plain, 0xffffffffu},
    {"4294967296", 0xffffffffu, plain, std::nullopt},
    {"9", 8, plain, std::nullopt},
    {"", no_limit, plain, std::nullopt},
    {"0x", no_limit, plain, std::nullopt},
    {" 1", no_limit, plain, std::nullopt},
    {"1 ", no_limit, plain, std::nullopt},
    {"-1", no_limit, plain, std::nullopt},
    {"+1", no_limit, plain, std::nullopt},
    {"3x", no_limit, plain, std::nullopt},
    {"12a", no_limit, plain, std::nullopt},
    {"0x1g", no_limit, plain, std::nullopt},
};

class read_number_of : public testing::TestWithParam<number_case> {};

TEST_P(read_number_of, gives_the_exact_value_or_nothing) {
  const number_case& n = GetParam();
  EXPECT_EQ(read_number(n.text, n.limit, n.notation), n.value) << "'" << n.text << "'";
}

INSTANTIATE_TEST_SUITE_P(texts, read_number_of, testing::ValuesIn(cases));

struct size_case {
  const char* text;
  uint64_t limit;
  std::optional<uint64_t> value;
};

constexpr uint64_t ram_limit = 0x20000000;  // make-boot-image's --ram-size

const size_case size_cases[] = {
    {"010", no_limit, 8},
    {"64M", ram_limit, 64u << 20},
    {"4K", ram_limit, 4096},
    {"512M", ram_limit, ram_limit},
    // C's octal before the suffix: 040M is 32 MiB, not 40.
    {"040M", ram_limit, 32u << 20},
    {"08K", no_limit, std::nullopt},
    {"0x10M", no_limit, 16u << 20},
    // Uppercase only, as documented.
    {"4k", no_limit, std::nullopt},
    {"64m", no_limit, std::nullopt},
    {"513M", ram_limit, std::nullopt},
    // 2^44 M is 2^64: wrapped, it would read as 0.
    {"17592186044416M", no_limit, std::nullopt},
    {"18014398509481984K", no_limit, std::nullopt},
    {"M", no_limit, std::nullopt},
    {"0xM", no_limit, std::nullopt},
    {"1MK", no_limit, std::nullopt},
    {"1 M", no_limit, std::nullopt},
};

class read_size_of : public testing::TestWithParam<size_case> {};

TEST_P(read_size_of, gives_the_exact_size_or_nothing) {
  const size_case& n = GetParam();
  EXPECT_EQ(read_size(n.text, n.limit), n.value) << "'" << n.text << "'";
}

INSTANTIATE_TEST_SUITE_P(texts, read_size_of, testing::ValuesIn(size_cases));

}  // namespace
