#include "console/console.h"

extern "C" void console_write(uint32_t, const char* text, int32_t length) {
  // The format engine closes every format with a one-NUL run; it must not
  // reach the line.
  if (length == 1 && text[0] == '\0') {
    return;
  }
  for (int32_t position = 0; position < length; ++position) {
    const char byte = text[position];
    uart_put_char(static_cast<signed char>(byte));
    if (byte == '\n') {
      uart_put_char('\r');
    }
  }
}
