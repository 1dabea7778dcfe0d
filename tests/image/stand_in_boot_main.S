/* Takes boot_main's place in images built for the start-up tests. The tests
   stop the board on arrival here; the no-op in front keeps the board from
   taking the spin for a halt before its stop on arrival fires. */
        .set    noreorder
        .text
        .globl  boot_main
        .type   boot_main, @function
        .ent    boot_main
boot_main:
        nop
spin:
        b       spin
        nop
        .end    boot_main
        .size   boot_main, . - boot_main
