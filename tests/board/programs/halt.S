/* Nothing but the halt the board recognises, at the entry itself. */
#include "board_program.h"

        .section .text.entry, "ax"
        halt
