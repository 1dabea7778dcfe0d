// The boot sequence's own routines and the link-time addresses they use.
#pragma once

#include <stdint.h>

extern "C" {

// Entered once from startup, at the link address, with the firmware's four
// argument words in a0..a3; ends in the kernel or in halt_system.
[[noreturn]] void boot_main(uint32_t argument0, uint32_t argument1, uint32_t argument2,
                            uint32_t argument3);

// Prints the halt message and spins for good.
[[noreturn]] void halt_system();

// Writes back and invalidates every 32-byte line from the one holding start
// through the one holding start + length - 1. length is at least 1.
void cache_flush_range(uint32_t start, uint32_t length);

// Defined by the linker script.
extern const uint8_t payload_start[];
extern const uint8_t payload_end[];
extern uint8_t stack_top[];
}
