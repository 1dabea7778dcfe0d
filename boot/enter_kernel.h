// The jump out of the loader into the kernel.
#pragma once

#include <stdint.h>

#include "boot/boot.h"

// Leaves the loader for good: the firmware's words back in a0..a3, the stack
// pointer back where startup set it, ra as startup left it, and a plain jump.
//
// The sequence writes sp and ra before it jumps, so none of its inputs may
// sit in either: each is bound to a register of its own that the sequence
// only reads, whatever registers the caller's code happens to use.
[[noreturn]] inline __attribute__((always_inline)) void enter_kernel(
    uint32_t entry, uint32_t argument0, uint32_t argument1, uint32_t argument2, uint32_t argument3,
    void* startup_return_address) {
  register uint32_t a0 asm("$4") = argument0;
  register uint32_t a1 asm("$5") = argument1;
  register uint32_t a2 asm("$6") = argument2;
  register uint32_t a3 asm("$7") = argument3;
  register uintptr_t stack asm("$2") = reinterpret_cast<uintptr_t>(stack_top) - 16;
  register void* return_address asm("$3") = startup_return_address;
  register uint32_t target asm("$8") = entry;
  asm volatile(
      ".set push\n\t"
      ".set noreorder\n\t"
      "move $sp, %[stack]\n\t"
      "move $ra, %[return_address]\n\t"
      "jr %[target]\n\t"
      "nop\n\t"
      ".set pop"
      :
      : "r"(a0), "r"(a1), "r"(a2), "r"(a3), [stack] "r"(stack),
        [return_address] "r"(return_address), [target] "r"(target)
      : "memory");
  __builtin_unreachable();
}
