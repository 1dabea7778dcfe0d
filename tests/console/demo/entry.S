# The board program's first instruction: a stack just below the image, in RAM
# the firmware has no more use for, then the demo. The demo ends in the format
# engine's own spin; the spin here only catches a demo that came back.
        .section .text.entry, "ax"
        .set    noreorder
        .globl  demo_entry
demo_entry:
        lui     $sp, 0x8006
        jal     console_demo
        addiu   $sp, $sp, -16
1:      b       1b
        nop
