/* Wraps the raw loader image (one .text section made by objcopy from
   loader.bin) as the one segment of the boot image file: at the load address,
   entered at its first byte. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

SECTIONS
{
  . = 0x80060000;
  .text : {
    startup = .;
    *(.text)
  }
}
