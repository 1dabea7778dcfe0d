/* One loadable segment at 0x80060000: code, then the strings. There is no
   start-up code to clear or copy data, so the link refuses any. */
OUTPUT_ARCH(mips)
ENTRY(demo_entry)

SECTIONS
{
  . = 0x80060000;
  .text : {
    KEEP(*(.text.entry))
    *(.text .text.*)
    *(.rodata .rodata.*)
  }
  .writable_data : { *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* COMMON) }
  ASSERT(SIZEOF(.writable_data) == 0, "the console demo must hold no writable data")
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) *(.comment) *(.note*) }
}
