/* Writes coprocessor 0 the way the loader's start-up does, with values a test
   can tell apart, then a sync and an execution hazard barrier, then halts.
   In this order (register, select: value):
     WatchLo 18,0: 0           WatchHi 19,0: 0          Cause 13,0: 0
     Status 12,0: 0x10000000   Config 16,0: as read, K0 = 3
     Config1 16,1: 0 (read-only; the write is still an mtc0 to log)
     Count 9,0: 0x00001234     Compare 11,0: 0x00005678 */
#include "board_program.h"

        .section .text.entry, "ax"
        mtc0    $zero, $18, 0
        mtc0    $zero, $19, 0
        mtc0    $zero, $13, 0
        lui     $t0, 0x1000
        mtc0    $t0, $12, 0
        mfc0    $t0, $16, 0
        li      $t1, 3
        ins     $t0, $t1, 0, 3
        mtc0    $t0, $16, 0
        mtc0    $zero, $16, 1
        li      $t0, 0x1234
        mtc0    $t0, $9, 0
        li      $t0, 0x5678
        mtc0    $t0, $11, 0
        sync
        ehb
        halt
