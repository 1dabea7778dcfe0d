/* The test kernel runs where the loader unpacks Linux. Everything it has is
   code and read-only strings; initialised or zeroed data would not survive
   being shipped as a raw binary, so the link refuses it. */
OUTPUT_ARCH(mips)
ENTRY(kernel_entry)

SECTIONS
{
  . = 0x80060000;
  .text : {
    KEEP(*(.text.entry))
    *(.text .text.*)
    *(.rodata .rodata.*)
  }
  .writable_data : { *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* COMMON) }
  ASSERT(SIZEOF(.writable_data) == 0, "the test kernel must hold no writable data")
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) *(.comment) *(.note*) }
}
