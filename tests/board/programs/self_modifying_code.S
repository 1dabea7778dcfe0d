/* Stores a block of code into RAM through kseg0 and jumps to it, as the
   loader does with its own copy and with the kernel. Built three ways:
     (none)                    no cache maintenance: the fetch is stale
     WRITEBACK_THEN_INVALIDATE cache 0x15 then cache 0x10 on each line: runs
     INVALIDATE_THEN_WRITEBACK cache 0x10 then cache 0x15 on each line: stale
   The block spans two cache lines at 0x80100000 and ends in a halt at
   0x80100038 after setting $t0 = 0x600dc0de, so a run that reaches the halt
   has fetched both lines. */
#include "board_program.h"

#define BUFFER 0x80100000

        .section .text.entry, "ax"
        la      $t1, block_start
        la      $t2, block_end
        li      $t3, BUFFER
copy:
        lw      $t4, 0($t1)
        addiu   $t1, $t1, 4
        sw      $t4, 0($t3)
        bne     $t1, $t2, copy
        addiu   $t3, $t3, 4

#if defined(WRITEBACK_THEN_INVALIDATE) || defined(INVALIDATE_THEN_WRITEBACK)
        li      $t1, BUFFER
maintain:
#if defined(WRITEBACK_THEN_INVALIDATE)
        cache   0x15, 0($t1)            /* Hit_Writeback_Inv_D */
        cache   0x10, 0($t1)            /* Hit_Invalidate_I */
#else
        cache   0x10, 0($t1)
        cache   0x15, 0($t1)
#endif
        addiu   $t1, $t1, 32
        bne     $t1, $t3, maintain
        nop
        sync
#endif
        li      $t1, BUFFER
        jr      $t1
        nop
        halt

/* Copied as data; only the relative branch of the halt depends on where it
   runs, and it is relative to itself. */
        .align  5
block_start:
        lui     $t0, 0x600d
        ori     $t0, $t0, 0xc0de
        .rept   12
        nop
        .endr
        halt                            /* at BUFFER + 0x38 */
block_end:
