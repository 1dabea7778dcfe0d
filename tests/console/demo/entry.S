# The board program's first instruction: a stack just below the image, in RAM
# the firmware has no more use for, then the demo. The demo ends in the format
# engine's own spin, so the board reports a halt only from there; a demo that
# came back runs into the break and ends the run as a fault.
        .section .text.entry, "ax"
        .set    noreorder
        .globl  demo_entry
demo_entry:
        lui     $sp, 0x8006
        jal     console_demo
        addiu   $sp, $sp, -16
        break
