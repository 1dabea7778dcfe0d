// Hands off to the caller's own return address, with kernel_return_address
// for the kernel's ra: an entry that the compiler is free to hold in ra.
#include "boot/enter_kernel.h"

extern "C" uint8_t kernel_return_address[];

extern "C" [[noreturn]] void hand_off_to_return_address(uint32_t argument0, uint32_t argument1,
                                                        uint32_t argument2, uint32_t argument3) {
  const auto entry = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  enter_kernel(entry, argument0, argument1, argument2, argument3, kernel_return_address);
}
