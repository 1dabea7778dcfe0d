// The console's view of the board: the UART's two registers, reached uncached
// through kseg1, and the processor's final spin.
#pragma once

#include <stdint.h>

namespace {

constexpr uint32_t uart_transmit_holding_address = 0xB8020000;
constexpr uint32_t uart_line_status_address = 0xB8020014;

inline uint32_t uart_load_status() {
  return *reinterpret_cast<volatile uint32_t*>(uart_line_status_address);
}

inline void uart_store_transmit(uint32_t word) {
  *reinterpret_cast<volatile uint32_t*>(uart_transmit_holding_address) = word;
}

[[noreturn]] inline __attribute__((always_inline)) void console_spin_forever() {
  asm volatile(
      ".set push\n\t"
      ".set noreorder\n"
      "1:\tb 1b\n\t"
      "nop\n\t"
      ".set pop");
  __builtin_unreachable();
}

}  // namespace
