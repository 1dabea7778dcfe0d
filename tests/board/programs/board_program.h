/* Shared by the hand-written board test programs (assembly, preprocessed).
   Each program is one loadable segment at 0x80060000, entered at its first
   byte; see README.md for what each one does and how the board must end it. */
#pragma once

#define UART_BASE_HIGH    0xb802          /* kseg1 0xB8020000 */
#define UART_TRANSMIT     0x00
#define UART_LINE_STATUS  0x14
#define UART_READY        0x20

        .set    noreorder
        .set    noat

/* Sends the character in \reg the way the loader does: poll the line status
   until it reads ready, one 32-bit store, poll again. Changes $t8, $t9. */
        .macro  put_char reg
        lui     $t9, UART_BASE_HIGH
.Lbefore\@:
        lw      $t8, UART_LINE_STATUS($t9)
        andi    $t8, $t8, UART_READY
        beqz    $t8, .Lbefore\@
        nop
        sw      \reg, UART_TRANSMIT($t9)
.Lafter\@:
        lw      $t8, UART_LINE_STATUS($t9)
        andi    $t8, $t8, UART_READY
        beqz    $t8, .Lafter\@
        nop
        .endm

/* Sends the NUL-terminated string at label. Changes $t6 to $t9. */
        .macro  put_string label
        la      $t6, \label
.Lnext\@:
        lbu     $t7, 0($t6)
        beqz    $t7, .Ldone\@
        nop
        put_char $t7
        b       .Lnext\@
        addiu   $t6, $t6, 1
.Ldone\@:
        .endm

/* Sends \reg as eight lower-case hex digits. Changes $t4 to $t9. */
        .macro  put_hex reg
        move    $t5, \reg
        li      $t4, 8
.Ldigit\@:
        srl     $t7, $t5, 28
        sltiu   $t6, $t7, 10
        bnez    $t6, .Lsend\@
        addiu   $t7, $t7, '0'
        addiu   $t7, $t7, 'a' - '0' - 10
.Lsend\@:
        put_char $t7
        addiu   $t4, $t4, -1
        bnez    $t4, .Ldigit\@
        sll     $t5, $t5, 4
        .endm

/* The halt the board recognises: a branch to itself. */
        .macro  halt
.Lhalt\@:
        b       .Lhalt\@
        nop
        .endm
