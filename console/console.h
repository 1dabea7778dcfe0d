// The serial console: the one way the loader puts text on the board's UART.
// Every argument word is 32 bits on the board (integers, character codes in
// the low 8 bits, string addresses); on the host a string is a pointer.
#pragma once

#include <stdarg.h>
#include <stdint.h>

extern "C" {

// Sends one character, sign-extended to the 32-bit word stored; returns once
// the transmit holding register is empty again.
void uart_put_char(signed char character);

// Sends a run of bytes, each LF followed by a CR. A run of one NUL byte and a
// run of length 0 or below send nothing and touch no byte of text. context is
// never read.
void console_write(uint32_t context, const char* text, int32_t length);

// Writes the field for value at buffer[0 .. L-1] and returns L. base must be
// 2 or more and buffer must hold L bytes (33 bytes and a width no larger than
// the buffer suffice); neither is checked. Only the low 8 bits of pad_char
// count; negative, left_adjust and upper_case are true when non-zero.
int32_t format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative,
                      int32_t width, int32_t left_adjust, int32_t pad_char, int32_t upper_case);

// Walks format once and hands its literal runs and fields to console_write.
// A literal run or field of more than 256 bytes ends in
// "fatal error in lp_Print!" and a spin that never returns.
void lp_Print(const char* format, va_list arguments);

void console_printf(const char* format, ...);
}
