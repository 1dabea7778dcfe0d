// A model of the board's UART for host tests: it records every access the
// console makes and plays a transmit holding register that stays busy for a
// chosen number of status loads after each store.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct uart_access {
  bool is_store;   // a store to the transmit holding register, else a status load
  uint32_t word;   // the word stored, or the status word the load returned
};

// What console_spin_forever throws in place of spinning.
struct console_spin_reached {};

// The status words the model answers with. Busy sets every bit but the
// holding-register-empty one, so a console that tests the wrong bit is caught.
constexpr uint32_t uart_status_ready = 0x60;
constexpr uint32_t uart_status_busy = 0xDF;

// Clears the record. The register starts busy for busy_loads_at_start loads
// (the firmware still sending) and goes busy for busy_loads_after_store loads
// after every store.
void uart_model_reset(uint32_t busy_loads_after_store = 0, uint32_t busy_loads_at_start = 0);

const std::vector<uart_access>& uart_model_accesses();

// The bytes on the line: the low 8 bits of every word stored, in order.
std::string uart_model_line();

// Stores made while the register still held an unsent character.
uint32_t uart_model_overruns();
