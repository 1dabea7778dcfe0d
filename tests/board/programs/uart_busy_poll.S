/* Prints a known line with the loader's polling, then halts. With a UART that
   reads busy for n loads after each store, every character costs 1 + n + 1
   status loads but the first, which costs 1 + 1. */
#include "board_program.h"

        .section .text.entry, "ax"
        put_string message
        halt

        .section .rodata
message:
        .asciz  "polled output 0123456789\r\n"
