// The console byte stream: how runs become UART stores, and the exact
// register traffic behind each byte.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "console/console.h"
#include "uart_model.h"

using namespace std::string_literals;

namespace {

// One letter per access: 'r' a load that found the register empty, 'b' one
// that found it busy, and a store as "S" and the stored word in hex.
std::string access_trace() {
  std::string trace;
  for (const uart_access& access : uart_model_accesses()) {
    if (!trace.empty()) {
      trace += ' ';
    }
    if (access.is_store) {
      char word[12];
      snprintf(word, sizeof word, "S%08X", access.word);
      trace += word;
    } else {
      trace += access.word == uart_status_ready ? "r" : "b";
    }
  }
  return trace;
}

struct run_case {
  const char* name;
  std::string run;
  std::string line;
};

class console_write_runs : public testing::TestWithParam<run_case> {};

TEST_P(console_write_runs, sends_the_run_with_a_cr_after_each_lf) {
  const run_case& c = GetParam();
  // context is never read: any value gives the same traffic.
  for (const uint32_t context : {0u, 1u, 0xFFFFFFFFu}) {
    uart_model_reset();
    console_write(context, c.run.data(), static_cast<int32_t>(c.run.size()));
    EXPECT_EQ(uart_model_line(), c.line) << "context " << context;
    EXPECT_EQ(uart_model_overruns(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, console_write_runs,
    testing::Values(run_case{"lone_nul", "\0"s, ""},
                    run_case{"one_letter", "A", "A"},
                    run_case{"lone_lf", "\n", "\n\r"},
                    run_case{"two_nuls", "\0\0"s, "\0\0"s},
                    run_case{"nul_first_of_two", "\0A"s, "\0A"s},
                    run_case{"nul_last_of_two", "A\0"s, "A\0"s},
                    run_case{"cr_lf_in_a_run", "a\r\nb", "a\r\n\rb"},
                    run_case{"two_lfs", "\n\n", "\n\r\n\r"},
                    run_case{"lf_cr_stays", "\n\r", "\n\r\r"},
                    run_case{"high_bytes", "\xFF\x80\x7F", "\xFF\x80\x7F"}),
    [](const testing::TestParamInfo<run_case>& info) { return std::string(info.param.name); });

TEST(console_write, lone_nul_makes_no_uart_access_at_all) {
  uart_model_reset();
  console_write(0, "\0", 1);
  EXPECT_TRUE(uart_model_accesses().empty()) << access_trace();
}

TEST(console_write, reads_only_length_bytes) {
  uart_model_reset();
  console_write(0, "abc", 2);
  EXPECT_EQ(uart_model_line(), "ab");
}

TEST(console_write, lengths_of_zero_and_below_touch_neither_text_nor_uart) {
  // A null text would crash on the first read.
  for (const int32_t length : {0, -1, INT32_MIN}) {
    uart_model_reset();
    console_write(0, nullptr, length);
    EXPECT_TRUE(uart_model_accesses().empty()) << "length " << length;
  }
}

TEST(console_write, each_byte_is_a_load_a_store_and_a_load_when_ready) {
  uart_model_reset();
  console_write(0, "\xFF\x80\x7F\n", 4);
  EXPECT_EQ(access_trace(),
            "r SFFFFFFFF r "
            "r SFFFFFF80 r "
            "r S0000007F r "
            "r S0000000A r "
            "r S0000000D r");
}

TEST(console_write, polls_a_busy_register_before_and_after_every_store) {
  // Two loads of the firmware's last character still going out, then two busy
  // loads after each store.
  uart_model_reset(2, 3);
  console_write(0, "a\n", 2);
  EXPECT_EQ(access_trace(),
            "b b b r S00000061 b b r "
            "r S0000000A b b r "
            "r S0000000D b b r");
  EXPECT_EQ(uart_model_overruns(), 0u);
}

TEST(uart_put_char, stores_every_byte_sign_extended) {
  for (int byte = 0; byte < 256; ++byte) {
    uart_model_reset();
    uart_put_char(static_cast<signed char>(byte));
    const auto& accesses = uart_model_accesses();
    ASSERT_EQ(accesses.size(), 3u) << "byte " << byte;
    const uint32_t expected = byte < 0x80 ? static_cast<uint32_t>(byte)
                                          : 0xFFFFFF00u | static_cast<uint32_t>(byte);
    EXPECT_TRUE(accesses[1].is_store);
    EXPECT_EQ(accesses[1].word, expected) << "byte " << byte;
  }
}

TEST(uart_put_char, returns_only_once_the_register_is_empty_again) {
  uart_model_reset(5, 0);
  uart_put_char('x');
  const auto& accesses = uart_model_accesses();
  ASSERT_FALSE(accesses.empty());
  EXPECT_FALSE(accesses.back().is_store);
  EXPECT_EQ(accesses.back().word, uart_status_ready);
  EXPECT_EQ(access_trace(), "r S00000078 b b b b b r");
}

}  // namespace
