/*
 * Prints signs, bases, widths, strings, characters and unlisted letters through console_printf.
 * The 257-wide field must stay last, because the engine stops on it and no later call would run.
 */
#include "console_demo.h"

#include "console/console.h"

void console_demo() {
  console_printf("\nconsole demo\n");
  console_printf("d %d %d %d|u %u|o %o|x %x|X %X|b %b\n", 0, -1, 0x80000000u, 0xFFFFFFFFu,
                 0xFFFFFFFFu, 0xDEADBEEFu, 0xDEADBEEFu, 0xA5u);
  console_printf("[%-6d][%06d][%-06D][%6d][%08x][%08lx]\n", -42, -42, 42, 42, 0x80060000u);
  console_printf("[%c][%3c][%-3c][%c]\n", 'A', 0x142, 'C', 0);
  console_printf("[%s][%6s][%-6s][%.1s]\n", "abc", "abc", "a\nb", "precision");
  console_printf("%%|%q|%05.3z|\r\n\x80\xFF%c\n", 0xE9);
  console_printf("x%257d", 1);
}
