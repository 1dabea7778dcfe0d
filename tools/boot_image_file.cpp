/*
 * Wraps a raw loader image with objcopy and ld, then compares the result byte for byte with the
 * same file laid out by hand. The offsets come from the raw size alone through
 * boot_image_offsets_for, and expected_boot_image fills headers, segment, symbols and names in at
 * those places. check_boot_image throws at the first difference, so wrap_raw_image returns only a
 * file that matches. A change to the linker script or the tool options that moves a byte therefore
 * needs the same change in the tables here.
 */
#include "tools/boot_image_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/memory_layout.h"
#include "tools/output_file.h"
#include "tools/run_program.h"
#include "tools/tool_error.h"

namespace {

// Must agree with the max-page-size given to ld and with the alignment in the program header; the
// bytes between the headers and this offset stay 0.
constexpr uint32_t text_offset = 0x1000;
constexpr uint32_t symbol_entries = 6;
constexpr uint32_t symbol_entry_size = 16;
constexpr uint32_t section_count = 5;
constexpr uint32_t section_entry_size = 40;

// Names in the order the tables give them; the offsets follow from it.
constexpr char symbol_names[] =
    "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end";
constexpr uint32_t symbol_names_size = sizeof symbol_names;  // 81, the last NUL included
constexpr char section_names[] = "\0.symtab\0.strtab\0.shstrtab\0.text";
constexpr uint32_t section_names_size = sizeof section_names;  // 33

// Each value is the name's offset in its table. The leading NUL is byte 0, so startup is at 1; its
// seven letters and NUL take 8 bytes, which puts the next name at 9. Renaming or reordering a name
// moves the ones after it.
constexpr uint32_t name_startup = 1;
constexpr uint32_t name_size = 9;
constexpr uint32_t name_start = 33;
constexpr uint32_t name_end = 58;
constexpr uint32_t name_symtab = 1;
constexpr uint32_t name_strtab = 9;
constexpr uint32_t name_shstrtab = 17;
constexpr uint32_t name_text = 27;

constexpr uint32_t round_up_4(uint32_t value) { return (value + 3) & ~3u; }

void put_half(std::vector<uint8_t>& out, uint32_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value >> 8);
  out[at + 1] = static_cast<uint8_t>(value);
}

void put_word(std::vector<uint8_t>& out, uint32_t at, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) {
    out[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  }
}

// The ten words follow the ELF order: name, type, flags, address, offset, size, link, info,
// alignment, entry size.
void put_section(std::vector<uint8_t>& out, uint32_t at, const uint32_t (&fields)[10]) {
  for (uint32_t i = 0; i < 10; ++i) {
    put_word(out, at + 4 * i, fields[i]);
  }
}

void put_symbol(std::vector<uint8_t>& out, uint32_t at, uint32_t name, uint32_t value,
                uint8_t info, uint16_t section) {
  put_word(out, at, name);
  put_word(out, at + 4, value);
  put_word(out, at + 8, 0);
  out[at + 12] = info;
  out[at + 13] = 0;
  put_half(out, at + 14, section);
}

}  // namespace

// For 5 raw bytes: symtab is 0x1005 rounded up to 0x1008, strtab 96 bytes on at 0x1068, shstrtab
// 81 on at 0x10b9, the section headers 0x10da rounded up to 0x10dc, and the file ends 200 bytes
// later at 0x11a4. The two name tables are not aligned.
boot_image_offsets boot_image_offsets_for(uint32_t raw_size) {
  boot_image_offsets at{};
  at.symtab = round_up_4(text_offset + raw_size);
  at.strtab = at.symtab + symbol_entries * symbol_entry_size;
  at.shstrtab = at.strtab + symbol_names_size;
  at.section_headers = round_up_4(at.shstrtab + section_names_size);
  at.file_size = at.section_headers + section_count * section_entry_size;
  return at;
}

std::vector<uint8_t> expected_boot_image(const std::vector<uint8_t>& raw) {
  const uint32_t size = static_cast<uint32_t>(raw.size());
  const uint32_t load = memory_layout::load_address;
  const boot_image_offsets at = boot_image_offsets_for(size);
  // The zero fill is part of the layout: the padding and the empty first entries of the symbol and
  // section tables are not written again below.
  std::vector<uint8_t> out(at.file_size, 0);

  // ELF header.
  const uint8_t identification[16] = {0x7f, 'E', 'L', 'F', 1, 2, 1, 0};
  std::memcpy(out.data(), identification, sizeof identification);
  put_half(out, 16, 2);    // executable
  put_half(out, 18, 8);    // MIPS
  put_word(out, 20, 1);
  put_word(out, 24, load);  // entry: startup, the image's first byte
  put_word(out, 28, 52);
  put_word(out, 32, at.section_headers);
  put_word(out, 36, 0);
  put_half(out, 40, 52);
  put_half(out, 42, 32);
  put_half(out, 44, 1);
  put_half(out, 46, section_entry_size);
  put_half(out, 48, section_count);
  // Index of .shstrtab, the section that holds the section names; it must follow the order of the
  // headers written at the end.
  put_half(out, 50, 4);

  // The one program header: readable and executable, nothing to clear.
  const uint32_t program_header[8] = {1, text_offset, load, load, size, size, 5, 0x1000};
  for (uint32_t i = 0; i < 8; ++i) {
    put_word(out, 52 + 4 * i, program_header[i]);
  }

  std::memcpy(out.data() + text_offset, raw.data(), raw.size());

  constexpr uint8_t local_section = 0x03;
  constexpr uint8_t global_no_type = 0x10;
  constexpr uint16_t absolute = 0xfff1;
  // Local symbols have to come before global ones. This is the only local after the empty entry 0,
  // so the first global has index 2, which the .symtab header repeats in its info field.
  put_symbol(out, at.symtab + 1 * symbol_entry_size, 0, load, local_section, 1);
  put_symbol(out, at.symtab + 2 * symbol_entry_size, name_startup, load, global_no_type, 1);
  // The value is a byte count and not an address, hence absolute instead of belonging to section
  // 1.
  put_symbol(out, at.symtab + 3 * symbol_entry_size, name_size, size, global_no_type, absolute);
  put_symbol(out, at.symtab + 4 * symbol_entry_size, name_start, load, global_no_type, 1);
  put_symbol(out, at.symtab + 5 * symbol_entry_size, name_end, load + size, global_no_type, 1);

  std::memcpy(out.data() + at.strtab, symbol_names, symbol_names_size);
  std::memcpy(out.data() + at.shstrtab, section_names, section_names_size);

  const uint32_t h = at.section_headers;
  put_section(out, h + 1 * section_entry_size, {name_text, 1, 6, load, text_offset, size, 0, 0, 1, 0});
  // Link 3 names .strtab as the table of the symbol names, and info 2 is the first global symbol.
  put_section(out, h + 2 * section_entry_size,
              {name_symtab, 2, 0, 0, at.symtab, symbol_entries * symbol_entry_size, 3, 2, 4,
               symbol_entry_size});
  put_section(out, h + 3 * section_entry_size,
              {name_strtab, 3, 0, 0, at.strtab, symbol_names_size, 0, 0, 1, 0});
  put_section(out, h + 4 * section_entry_size,
              {name_shstrtab, 3, 0, 0, at.shstrtab, section_names_size, 0, 0, 1, 0});
  return out;
}

void check_boot_image(const std::string& path, const std::vector<uint8_t>& file,
                      const std::vector<uint8_t>& raw) {
  const std::vector<uint8_t> expected = expected_boot_image(raw);
  // The shared length is compared first, so a wrong size is reported only when one file is the
  // beginning of the other.
  const size_t common = std::min(file.size(), expected.size());
  for (size_t at = 0; at < common; ++at) {
    if (file[at] != expected[at]) {
      char text[160];
      std::snprintf(text, sizeof text,
                    ": byte at offset 0x%zx is 0x%02x, the boot image layout asks for 0x%02x", at,
                    file[at], expected[at]);
      throw tool_error(path + text);
    }
  }
  if (file.size() != expected.size()) {
    throw tool_error(path + ": " + std::to_string(file.size()) +
                     " bytes, the boot image layout asks for " + std::to_string(expected.size()));
  }
}

// The working files have fixed names, so two calls at the same time need different directories.
std::vector<uint8_t> wrap_raw_image(const std::vector<uint8_t>& raw, const std::string& directory) {
  write_output_file(directory + "/loader.bin", raw);
  // Run inside directory: objcopy names the three _binary_loader_bin_*
  // symbols after the input file name exactly as given.
  run_program({LARKSPAN_OBJCOPY, "-I", "binary", "-O", "elf32-tradbigmips", "-B", "mips",
               "--rename-section", ".data=.text", "loader.bin", "loader.o"},
              directory);
  // Without the page size ld aligns the segment to 0x10000 and the offsets move.
  run_program({LARKSPAN_LD, "-z", "max-page-size=0x1000", "--fatal-warnings", "-T",
               LARKSPAN_BOOT_IMAGE_SCRIPT, "loader.o", "-o", "boot-image.elf"},
              directory);
  const std::string path = directory + "/boot-image.elf";
  std::vector<uint8_t> image = read_whole_file(path);
  check_boot_image(path, image, raw);
  return image;
}
