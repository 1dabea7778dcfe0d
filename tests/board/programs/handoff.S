/* Leaves its entry, runs elsewhere and comes back, as the loader does: the
   entry sends it to 0x80061000, which prints "elsewhere\r\n", sets
   $v0 = 0x0ff5e700 and $t9 = 0x600dcafe and jumps back to 0x80060000 (the
   default hand-off address). Entered again with that $t9, it plays the
   kernel: prints "handed off\r\n" and halts. The firmware's a0-a3 are never
   touched. */
#include "board_program.h"

#define COMEBACK_HIGH 0x600d
#define COMEBACK_LOW  0xcafe

        .section .text.entry, "ax"
        lui     $t0, COMEBACK_HIGH
        ori     $t0, $t0, COMEBACK_LOW
        beq     $t9, $t0, kernel
        nop
        la      $t0, elsewhere
        jr      $t0
        nop
kernel:
        put_string text_kernel
        halt

        .org    0x1000
elsewhere:
        put_string text_elsewhere
        li      $v0, 0x0ff5e700
        la      $t0, program_entry
        lui     $t9, COMEBACK_HIGH
        jr      $t0
        ori     $t9, $t9, COMEBACK_LOW

        .section .rodata
text_elsewhere: .asciz  "elsewhere\r\n"
text_kernel:    .asciz  "handed off\r\n"
