// The loader's main flow: banner, header, unpack, write-back, hand-off.
//
// This file is built with s0..s7 and fp reserved (see CMakeLists.txt): the
// kernel must receive the firmware's values of those registers, and a function
// that never returns has no epilogue to restore them. Everything it calls
// saves and restores them as the calling convention asks.
#include "boot/boot.h"

#include "boot/zeroed_data.h"
#include "console/console.h"
#include "lzma/lzma.h"

namespace {

constexpr uint32_t kernel_entry_address = 0x80060000;

// Leaves the loader for good: the firmware's words back in a0..a3, the stack
// pointer back where startup set it, ra as startup left it, and a plain jump.
[[noreturn]] inline void enter_kernel(uint32_t entry, uint32_t argument0, uint32_t argument1,
                                      uint32_t argument2, uint32_t argument3,
                                      void* startup_return_address) {
  register uint32_t a0 asm("$4") = argument0;
  register uint32_t a1 asm("$5") = argument1;
  register uint32_t a2 asm("$6") = argument2;
  register uint32_t a3 asm("$7") = argument3;
  asm volatile(
      ".set push\n\t"
      ".set noreorder\n\t"
      "move $sp, %[stack]\n\t"
      "move $ra, %[return_address]\n\t"
      "jr %[entry]\n\t"
      "nop\n\t"
      ".set pop"
      :
      : "r"(a0), "r"(a1), "r"(a2), "r"(a3), [stack] "r"(reinterpret_cast<uintptr_t>(stack_top) - 16),
        [return_address] "r"(startup_return_address), [entry] "r"(entry)
      : "memory");
  __builtin_unreachable();
}

}  // namespace

extern "C" void boot_main(uint32_t argument0, uint32_t argument1, uint32_t argument2,
                          uint32_t argument3) {
  void* const startup_return_address = __builtin_return_address(0);

  console_printf("\n\nLarkspan kernel loader for MIPS32 boards\n");
  console_printf("Self-unpacking LZMA boot image\n");

  kernel_load_address = kernel_entry_address;
  packed_cursor = payload_start;
  packed_remaining = static_cast<uint32_t>(payload_end - payload_start);

  if (!lzma_read_header()) {
    console_printf("Incorrect LZMA stream properties!\n");
    halt_system();
  }

  console_printf("Decompressing kernel... ");
  if (lzma_decode(&lzma_properties, packed_cursor, packed_remaining,
                  reinterpret_cast<uint8_t*>(kernel_load_address),
                  unpacked_size) == lzma_data_error) {
    console_printf("failed, ");
    console_printf("data error!\n");
    halt_system();
  }
  console_printf("done!\n");

  // The header's size, not what the decode wrote: an end marker before it
  // still leaves the whole range written back.
  const uint32_t kernel = kernel_load_address;
  cache_flush_range(kernel, unpacked_size);
  console_printf("Starting kernel at %08x...\n\n", kernel);

  enter_kernel(kernel, argument0, argument1, argument2, argument3, startup_return_address);
}
