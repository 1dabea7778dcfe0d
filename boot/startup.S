/* The image's entry point. The firmware jumps here, usually at the load
   address rather than the link address, with no stack and no variables yet.
   Until the final jump every branch is relative to this code; the absolute
   addresses loaded below are link-time constants used as data.

   Only t0..t9, ra and sp are written: the firmware's a0..a3 are meant for the
   kernel, and s0..s7, fp, gp, k0 and k1 are passed on untouched as well. */

#define CP0_COUNT    $9
#define CP0_COMPARE  $11
#define CP0_STATUS   $12
#define CP0_CAUSE    $13
#define CP0_CONFIG   $16
#define CP0_WATCHLO  $18
#define CP0_WATCHHI  $19

/* Run address minus link address, kept from the branch-and-link to the end
   of the copy. */
#define displacement $t3

#define HIT_WRITEBACK_INV_D  0x15
#define HIT_INVALIDATE_I     0x10

        .set    noreorder
        .set    noat

        /* The linker script puts this section at the image's first byte. */
        .section .startup, "ax", @progbits
        .p2align 2
        .globl  startup
        .type   startup, @function
        .ent    startup
startup:
        /* No watchpoint or pending software interrupt may fire later. */
        mtc0    $zero, CP0_WATCHLO
        mtc0    $zero, CP0_WATCHHI
        mtc0    $zero, CP0_CAUSE

        /* Kernel mode, interrupts off, no exception or error level, CU0 on;
           every other bit stays as the firmware left it. The OR sets the five
           low bits so that the XOR clears them whatever they were. */
        mfc0    $t0, CP0_STATUS
        lui     $t1, 0x1000
        ori     $t1, $t1, 0x001f
        or      $t0, $t0, $t1
        xori    $t0, $t0, 0x001f
        mtc0    $t0, CP0_STATUS
        ehb

        /* kseg0 cacheable, write-back: the copy and the decoder run from it. */
        mfc0    $t0, CP0_CONFIG
        addiu   $t1, $zero, -8
        and     $t0, $t0, $t1
        ori     $t0, $t0, 3
        mtc0    $t0, CP0_CONFIG
        nop

        mtc0    $zero, CP0_COUNT
        mtc0    $zero, CP0_COMPARE
        ehb

        /* Where do we run? ra gets the run address of here_at_run_time; the
           difference to its link address is how far the image lies from the
           place it was linked for. */
        la      $t2, here_at_run_time
        bal     here_at_run_time
        nop
here_at_run_time:
        subu    displacement, $ra, $t2
        beq     displacement, $zero, clear_zeroed_data
        nop

        /* Move the image up to image_end, word by word in ascending order.
           The load range lies wholly apart from the link range, so no word is
           read after it was overwritten. The bytes between payload_end and
           image_end come along from whatever followed the load range. */
        la      $t4, image_start
        la      $t5, image_end
        addu    $t6, $t4, displacement
copy_word:
        lw      $t7, 0($t6)
        sw      $t7, 0($t4)
        addiu   $t6, $t6, 4
        addiu   $t4, $t4, 4
        slt     $t8, $t4, $t5
        bne     $t8, $zero, copy_word
        nop

        /* The copy sits in the data cache; write it back and drop any stale
           instruction line before running from the link address. */
        addiu   $t9, $zero, -32
        la      $t4, image_start
        and     $t4, $t4, $t9
        la      $t5, image_end
        and     $t5, $t5, $t9
        b       next_line_test
        nop
next_line:
        cache   HIT_WRITEBACK_INV_D, 0($t4)
        cache   HIT_INVALIDATE_I, 0($t4)
        addiu   $t4, $t4, 32
next_line_test:
        bne     $t4, $t5, next_line
        nop
        sync

clear_zeroed_data:
        /* The globals start at 0 whatever RAM held, on both paths. */
        la      $t4, image_end
        la      $t5, zero_end
        b       next_word_test
        nop
next_word:
        sw      $zero, 0($t4)
        addiu   $t4, $t4, 4
next_word_test:
        bne     $t4, $t5, next_word
        nop

        la      $sp, stack_top
        addiu   $sp, $sp, -16

        /* A plain jump: boot_main never returns, and ra keeps the run address
           learnt above, which boot_main hands on to the kernel. */
        la      $t0, boot_main
        jr      $t0
        nop
        .end    startup
        .size   startup, . - startup
