/* One UART access that the board must refuse, chosen at build time; built
   once per kind. Anything after it is never meant to run: if the board lets
   the access through, the program halts instead of faulting. */
#include "board_program.h"

        .section .text.entry, "ax"
        lui     $t0, UART_BASE_HIGH
        li      $t1, 'X'
#if defined(STORE_BYTE_TRANSMIT)
        sb      $t1, UART_TRANSMIT($t0)         /* right register, wrong width */
#elif defined(LOAD_WORD_TRANSMIT)
        lw      $t1, UART_TRANSMIT($t0)         /* the transmit register is write-only here */
#elif defined(STORE_WORD_LINE_CONTROL)
        sw      $t1, 0x0c($t0)                  /* line control: the firmware's settings */
#elif defined(LOAD_HALF_LINE_STATUS)
        lh      $t1, UART_LINE_STATUS($t0)      /* right register, wrong width */
#else
#error "choose the illegal access"
#endif
        halt
