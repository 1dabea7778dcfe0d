/* Spins forever without a branch to itself: two branches jump to each
   other, so only the instruction limit can end the run. */
#include "board_program.h"

        .section .text.entry, "ax"
ping:
        b       pong
        nop
pong:
        b       ping
        nop
