/* Takes boot_main's place in images built for the start-up tests: the board
   stops on arrival, so spinning here is all it has to do. */
        .set    noreorder
        .text
        .globl  boot_main
        .type   boot_main, @function
        .ent    boot_main
boot_main:
        b       boot_main
        nop
        .end    boot_main
        .size   boot_main, . - boot_main
