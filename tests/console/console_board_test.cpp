// The console demo on the emulated board puts the same bytes on the UART as
// the host build of the same calls, with the same polling around each store.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "board/board.h"
#include "demo/console_demo.h"
#include "uart_model.h"

namespace {

// Loads that read busy after each store, on the board and in the model alike.
constexpr uint32_t busy_polls = 3;

std::string host_line() {
  uart_model_reset(busy_polls);
  EXPECT_THROW(console_demo(), console_spin_reached);
  EXPECT_EQ(uart_model_overruns(), 0u);
  return uart_model_line();
}

TEST(console_board, prints_what_the_host_build_prints_and_spins) {
  const std::string expected = host_line();
  ASSERT_NE(expected.find("fatal error in lp_Print!"), std::string::npos);

  board::config settings;
  settings.uart_busy_polls = busy_polls;
  settings.instruction_limit = 10'000'000;
  const board::run_result result = board::run(CONSOLE_DEMO_ELF, settings);

  EXPECT_EQ(result.end, board::end_kind::halt)
      << board::end_name(result.end) << " at 0x" << std::hex << result.pc << ": " << result.fault;
  EXPECT_EQ(result.console, expected);
  // One load before each store that finds the register empty, then the busy
  // loads and one more that finds it empty again.
  EXPECT_EQ(result.uart_stores, expected.size());
  EXPECT_EQ(result.uart_busy_loads, busy_polls * expected.size());
  EXPECT_EQ(result.uart_status_loads, (busy_polls + 2) * expected.size());
}

}  // namespace
