/* One loadable segment at 0x80060000, entered at its first byte: code and
   strings only, as the board's firmware and the loader's own image have it. */
OUTPUT_ARCH(mips)
ENTRY(program_entry)

PHDRS
{
  image PT_LOAD FLAGS(5);
}

SECTIONS
{
  . = 0x80060000;
  .text : {
    program_entry = .;
    KEEP(*(.text.entry))
    *(.text .text.*)
    *(.rodata .rodata.*)
  } :image
  .writable_data : { *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* COMMON) } :image
  ASSERT(SIZEOF(.writable_data) == 0, "board test programs hold no writable data")
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) *(.comment) *(.note*) }
}
