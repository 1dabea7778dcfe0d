# The test kernel: stands in for Linux at 0x80060000 so that a boot can be
# judged from the console alone. It prints its four argument words, the stack
# pointer it was given and whether its own bytes still match the checksum that
# the build stamped into them, then halts.
#
# It uses no stack and writes no memory: it must run whatever sp it is handed,
# and it must not disturb what a test may want to inspect after the halt. Only
# v0, v1, t0-t9 and ra change; a0-a3, sp, s0-s7, fp, gp, k0 and k1 keep the
# values the kernel was entered with, so a halted kernel still shows them.

        .set    noreorder
        .set    noat

# Header words, at fixed offsets from the first byte; the stamping tool fills
# in the length and the checksum after the filler has been appended.
#define HEADER_MAGIC      0x544b524e      /* "TKRN" */
#define OFFSET_LENGTH     12
#define OFFSET_CHECKSUM   16
#define HEADER_END        20

#define LARGEST_KERNEL    0x017a0000      /* what fits below the loader */
#define HASH_SEED         0x811c9dc5
#define HASH_MULTIPLIER   0x9e3779b1
#define HASH_ROTATION     17

#define UART_BASE_HIGH    0xb802          /* kseg1 0xB8020000 */
#define UART_TRANSMIT     0x00
#define UART_LINE_STATUS  0x14
#define UART_READY        0x20

# Sends the character in \reg, polling the line status before and after the
# store. Changes t0 and t8.
        .macro  put_char reg
        lui     $t8, UART_BASE_HIGH
.Lwait_before\@:
        lw      $t0, UART_LINE_STATUS($t8)
        andi    $t0, $t0, UART_READY
        beqz    $t0, .Lwait_before\@
        nop
        sw      \reg, UART_TRANSMIT($t8)
.Lwait_after\@:
        lw      $t0, UART_LINE_STATUS($t8)
        andi    $t0, $t0, UART_READY
        beqz    $t0, .Lwait_after\@
        nop
        .endm

        .section .text.entry, "ax"
        .globl  kernel_entry
kernel_entry:
        b       kernel_main
        nop
        .word   HEADER_MAGIC
        .word   0                       # length of the whole raw kernel
        .word   0                       # checksum, with this word taken as 0

        .text
kernel_main:
        # A length the stamp could not have written means the header itself
        # is damaged; hashing by it could run off the end of RAM.
        la      $v0, kernel_entry
        lw      $v1, OFFSET_LENGTH($v0)
        sltiu   $t0, $v1, HEADER_END
        bnez    $t0, report
        li      $t5, 0                   # (delay slot) verdict so far: corrupt
        li      $t1, LARGEST_KERNEL + 1
        sltu    $t0, $v1, $t1
        beqz    $t0, report
        nop

        li      $t1, HASH_SEED
        li      $t9, HASH_MULTIPLIER

        move    $t2, $v0
        bal     hash_words
        addiu   $t3, $v0, OFFSET_CHECKSUM     # (delay slot)

        # The checksum word itself counts as zero: h ^ 0 = h.
        mul     $t1, $t1, $t9
        rotr    $t1, $t1, HASH_ROTATION

        addiu   $t2, $v0, HEADER_END
        srl     $t3, $v1, 2
        sll     $t3, $t3, 2
        bal     hash_words
        addu    $t3, $v0, $t3                  # (delay slot) end of the whole words

        # The last one to three bytes, one at a time.
        addu    $t3, $v0, $v1
tail_bytes:
        beq     $t2, $t3, compare
        nop
        lbu     $t0, 0($t2)
        addiu   $t2, $t2, 1
        xor     $t1, $t1, $t0
        mul     $t1, $t1, $t9
        b       tail_bytes
        rotr    $t1, $t1, HASH_ROTATION       # (delay slot)

compare:
        lw      $t0, OFFSET_CHECKSUM($v0)
        bne     $t0, $t1, report
        nop
        li      $t5, 1

report:
        # t5: 1 when the bytes match their checksum.
        move    $v1, $t5
        la      $t5, text_a0
        bal     put_string
        nop
        bal     put_hex
        move    $t6, $a0                      # (delay slot)
        la      $t5, text_a1
        bal     put_string
        nop
        bal     put_hex
        move    $t6, $a1
        la      $t5, text_a2
        bal     put_string
        nop
        bal     put_hex
        move    $t6, $a2
        la      $t5, text_a3
        bal     put_string
        nop
        bal     put_hex
        move    $t6, $a3
        la      $t5, text_sp
        bal     put_string
        nop
        bal     put_hex
        move    $t6, $sp
        la      $t5, text_ok
        bnez    $v1, 1f
        nop
        la      $t5, text_corrupt
1:      bal     put_string
        nop

halt:
        b       halt
        nop

# Folds the big-endian words from t2 up to t3 (t2 <= t3, both word-aligned)
# into the hash in t1. Changes t0 and t2.
hash_words:
        beq     $t2, $t3, 2f
        nop
1:      lw      $t0, 0($t2)
        addiu   $t2, $t2, 4
        xor     $t1, $t1, $t0
        mul     $t1, $t1, $t9
        bne     $t2, $t3, 1b
        rotr    $t1, $t1, HASH_ROTATION       # (delay slot)
2:      jr      $ra
        nop

# Sends the NUL-terminated string at t5. Changes t0, t5, t7 and t8.
put_string:
        lbu     $t7, 0($t5)
        beqz    $t7, 1f
        nop
        put_char $t7
        b       put_string
        addiu   $t5, $t5, 1
1:      jr      $ra
        nop

# Sends t6 as eight lower-case hex digits. Changes t0, t4, t6, t7 and t8.
put_hex:
        li      $t4, 8
1:      srl     $t7, $t6, 28
        sltiu   $t0, $t7, 10
        bnez    $t0, 2f
        addiu   $t7, $t7, '0'                 # (delay slot)
        addiu   $t7, $t7, 'a' - '0' - 10
2:      put_char $t7
        addiu   $t4, $t4, -1
        bnez    $t4, 1b
        sll     $t6, $t6, 4                   # (delay slot)
        jr      $ra
        nop

        .section .rodata
text_a0:        .asciz  "test kernel: a0="
text_a1:        .asciz  " a1="
text_a2:        .asciz  " a2="
text_a3:        .asciz  " a3="
text_sp:        .asciz  " sp="
text_ok:        .asciz  " kernel ok\r\n"
text_corrupt:   .asciz  " kernel corrupt\r\n"
