#include "console/console.h"

extern "C" void console_write(uint32_t, const char* text, int32_t length) {
  // The format engine closes every format with a one-NUL run; it must not
  // reach the line.
  if (length == 1 && text[0] == '\0') {
    return;
  }
  for (; length > 0; --length) {
    uart_put_char(static_cast<signed char>(*text));
    if (*text == '\n') {
      uart_put_char('\r');
    }
    ++text;
  }
}
