#include "console/console.h"

#include "uart_device.h"

namespace {

constexpr uint32_t transmit_holding_empty = 0x20;

// No time-out: a UART that never drains holds the boot here, which is all the
// loader could do about it anyway.
inline void wait_transmit_holding_empty() {
  while ((uart_load_status() & transmit_holding_empty) == 0) {
  }
}

}  // namespace

extern "C" void uart_put_char(signed char character) {
  wait_transmit_holding_empty();
  uart_store_transmit(static_cast<uint32_t>(static_cast<int32_t>(character)));
  // Waiting here too means every call returns with the register free, so the
  // next call's first load already finds it empty.
  wait_transmit_holding_empty();
}
