// The console's view of the board, served off the board by the UART model
// (uart_model.h), which records every access.
#pragma once

#include <stdint.h>

uint32_t uart_load_status();
void uart_store_transmit(uint32_t word);
// Throws console_spin_reached, so that a test sees the stop instead of hanging.
[[noreturn]] void console_spin_forever();
