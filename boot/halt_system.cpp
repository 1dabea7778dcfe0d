#include "boot/boot.h"

#include "console/console.h"

extern "C" void halt_system() {
  console_printf("\nSystem halted!\n");
  // Interrupts are off since startup, so nothing ends this spin.
  asm volatile(
      ".set push\n\t"
      ".set noreorder\n"
      "1:\tb 1b\n\t"
      "nop\n\t"
      ".set pop");
  __builtin_unreachable();
}
