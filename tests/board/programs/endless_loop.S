/* Spins forever without a branch to itself: two branches jump to each
   other, so only the instruction limit can end the run. The loop lies past
   the entry and never comes back to it, which would count as a hand-off. */
#include "board_program.h"

        .section .text.entry, "ax"
        b       ping
        nop
ping:
        b       pong
        nop
pong:
        b       ping
        nop
