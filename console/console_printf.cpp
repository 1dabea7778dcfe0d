/*
 * Gathers the variable arguments into a va_list for lp_Print, which does the formatting.
 */
#include "console/console.h"

extern "C" void console_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  lp_Print(format, arguments);
  va_end(arguments);
}
