/* Wraps a raw test kernel (an objcopy'd binary) as an ELF executable with one
   loadable segment at the kernel's load address, so the board's firmware can
   enter it directly, without the loader. */
OUTPUT_ARCH(mips)
ENTRY(kernel_entry)

SECTIONS
{
  . = 0x80060000;
  .text : {
    kernel_entry = .;
    *(.text)
  }
}
