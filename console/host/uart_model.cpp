/*
 * Plays the UART as a countdown: a store arms it, and each status load answers busy and takes one
 * off until it reaches zero. Loads and stores share one ordered log, from which the line's text is
 * rebuilt.
 */
#include "uart_model.h"

#include "uart_device.h"

namespace {

std::vector<uart_access> accesses;
uint32_t busy_after_store = 0;
uint32_t busy_remaining = 0;
uint32_t overruns = 0;

}  // namespace

void uart_model_reset(uint32_t busy_loads_after_store, uint32_t busy_loads_at_start) {
  accesses.clear();
  busy_after_store = busy_loads_after_store;
  busy_remaining = busy_loads_at_start;
  overruns = 0;
}

const std::vector<uart_access>& uart_model_accesses() { return accesses; }

std::string uart_model_line() {
  std::string line;
  for (const uart_access& access : accesses) {
    if (access.is_store) {
      line.push_back(static_cast<char>(access.word & 0xFF));
    }
  }
  return line;
}

uint32_t uart_model_overruns() { return overruns; }

uint32_t uart_load_status() {
  uint32_t status = uart_status_ready;
  // With 2 left, two loads answer busy and the third ready.
  if (busy_remaining > 0) {
    status = uart_status_busy;
    --busy_remaining;
  }
  accesses.push_back({false, status});
  return status;
}

void uart_store_transmit(uint32_t word) {
  // Tested before the countdown is rearmed below; an early store is counted but still logged, so
  // its byte shows on the line.
  if (busy_remaining > 0) {
    ++overruns;
  }
  accesses.push_back({true, word});
  busy_remaining = busy_after_store;
}

void console_spin_forever() { throw console_spin_reached{}; }
