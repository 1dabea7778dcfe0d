/* The loader image, linked for the address it runs at after startup has
   moved it. The image is code, then read-only strings, then the packed
   kernel, and nothing else: every variable lives in the zeroed words, on the
   boot stack or in the decoder's workspace past the image's end. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

SECTIONS
{
  . = 0x81800000;
  image_start = .;

  .text : {
    /* The firmware enters the image at its first byte. */
    KEEP(*(.startup))
    *(.text .text.*)
  }

  /* Each string begins on a word boundary (the compiler asks for it); the
     gaps between them are zero bytes. */
  .rodata : {
    *(.rodata.str1.4 .rodata.*.str1.4)
  }

  .payload ALIGN(4) : {
    payload_start = .;
    KEEP(*(.payload))
    payload_end = .;
  }

  /* Memory past the image: nothing here takes a byte of the raw image. */
  image_end = ALIGN(payload_end, 32);
  packed_remaining = image_end + 0;
  packed_cursor = image_end + 4;
  lzma_properties = image_end + 8;
  unpacked_size = image_end + 24;
  kernel_load_address = image_end + 28;
  zero_end = image_end + 32;
  boot_stack = zero_end;
  stack_top = zero_end + 8192;
  lzma_workspace = stack_top;

  /* Object-file bookkeeping that never reaches the board. */
  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.MIPS.abiflags) *(.MIPS.options) *(.reginfo)
    *(.pdr) *(.mdebug.*) *(.gnu.attributes) *(.eh_frame .eh_frame_hdr .gcc_except_table*)
    *(.debug*) *(.line) *(.stab .stabstr) *(.gptab.*) *(.rel.* .rela.*)
  }

  /* Writable data would have to be initialised by someone, and nothing
     does; the link stops instead. */
  .writable_data (NOLOAD) : {
    *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* .scommon COMMON)
  }
  /* Strings packed without the word alignment would break that rule. */
  .unaligned_strings (NOLOAD) : {
    *(.rodata.str1.1 .rodata.*.str1.1 .rodata.str1.2 .rodata.*.str1.2)
  }
  /* Anything else that would land in the image. */
  .unexpected (NOLOAD) : {
    *(*)
  }
}

ASSERT(startup == image_start, "startup must be the loader image's first byte")
ASSERT(SIZEOF(.writable_data) == 0, "writable data (.data, .bss, .sdata, .sbss or COMMON) in the loader image: make it const or a zeroed-data global")
ASSERT(SIZEOF(.unaligned_strings) == 0, "strings not aligned to 4 bytes in the loader image: build with the board's flags")
ASSERT(SIZEOF(.unexpected) == 0, "a section other than code, strings and payload would land in the loader image")
