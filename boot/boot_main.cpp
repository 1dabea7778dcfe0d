// The loader's main flow: banner, header, unpack, write-back, hand-off.
//
// This file is built with s0..s7 and fp reserved (see CMakeLists.txt): the
// kernel must receive the firmware's values of those registers, and a function
// that never returns has no epilogue to restore them. Everything it calls
// saves and restores them as the calling convention asks.
#include "boot/boot.h"

#include "boot/enter_kernel.h"
#include "boot/zeroed_data.h"
#include "console/console.h"
#include "lzma/lzma.h"

namespace {

constexpr uint32_t kernel_entry_address = 0x80060000;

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
