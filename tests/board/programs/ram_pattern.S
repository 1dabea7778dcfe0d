/* Reports RAM it never wrote, so a test can see what the firmware left there
   (a fill pattern, or zeros): one line per word, then a halt. Writes no RAM.
     ram[80000000]=xxxxxxxx   the first word of RAM
     ram[a0000004]=xxxxxxxx   the second, read uncached
     ram[80100000]=xxxxxxxx   past the segment
     ram[83fffffc]=xxxxxxxx   the last word of the default 64 MiB */
#include "board_program.h"

        .macro  report address
        put_string text_open
        li      $v0, \address
        put_hex $v0
        put_string text_equals
        lw      $v1, 0($v0)
        put_hex $v1
        put_string text_end
        .endm

        .section .text.entry, "ax"
        report  0x80000000
        report  0xa0000004
        report  0x80100000
        report  0x83fffffc
        halt

        .section .rodata
text_open:      .asciz  "ram["
text_equals:    .asciz  "]="
text_end:       .asciz  "\r\n"
