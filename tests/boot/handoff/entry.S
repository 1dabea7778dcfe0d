/* A stand-in for the end of the boot: the firmware's a0..a3 go straight to
   hand_off_to_return_address, whose entry for the kernel is its own return
   address, kernel_entry below. The compiler may keep such an entry in ra
   itself, the register the hand-off writes before it jumps. The board's
   hand-off address is kernel_entry; a jump to ra's new value instead ends
   at the break. */
        .section .text.entry, "ax"
        .set    noreorder
        lui     $sp, 0x8007
        jal     hand_off_to_return_address
        nop
        .globl  kernel_entry
kernel_entry:
        nop                     /* the hand-off is seen before the halt is */
1:      b       1b
        nop
        /* What the kernel finds in ra: a return would hit the break. */
        .globl  kernel_return_address
kernel_return_address:
        break

        /* The stack the hand-off puts back lies 16 bytes below this. */
        .globl  stack_top
        .set    stack_top, 0x80100000
