/*
 * Walks the section headers of an ELF file, goes through the symbol tables among them and collects
 * names and values in a map. Offsets and sizes taken from the file pass through reader::need
 * before the bytes behind them are touched, so a damaged file ends in a tool_error and not in a
 * read outside the buffer. symbol_value then looks names up in the finished map and uses the path
 * only for its message.
 */
#include "tools/elf_symbols.h"

#include "tools/tool_error.h"

namespace {

// Holds references only, so the path and the bytes must outlive it.
struct reader {
  const std::string& path;
  const std::vector<uint8_t>& bytes;

  void need(uint64_t offset, uint64_t length, const char* what) const {
    // Subtracting avoids a sum that could wrap around, and the first test keeps the difference
    // from going below zero. In a file of 100 bytes, 4 bytes at offset 98 fail because 4 is more
    // than the 2 left.
    if (offset > bytes.size() || length > bytes.size() - offset) {
      throw tool_error(path + ": " + what + " at offset " + std::to_string(offset) + " (" +
                       std::to_string(length) + " bytes) runs past the file's end at " +
                       std::to_string(bytes.size()));
    }
  }
  uint32_t word(uint64_t offset) const {
    need(offset, 4, "a field");
    // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would
    // not fit after a shift by 24.
    return uint32_t{bytes[offset]} << 24 | uint32_t{bytes[offset + 1]} << 16 |
           uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
  }
  uint16_t half(uint64_t offset) const {
    need(offset, 2, "a field");
    return static_cast<uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
  }
};

constexpr uint32_t section_type_symtab = 2;
constexpr uint32_t section_header_size = 40;
constexpr uint32_t symbol_size = 16;

}  // namespace

std::map<std::string, uint32_t> read_elf_symbols(const std::string& path,
                                                 const std::vector<uint8_t>& bytes) {
  const reader in{path, bytes};
  in.need(0, 52, "the ELF header");
  if (bytes[0] != 0x7f || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F' ||
      bytes[4] != 1 || bytes[5] != 2) {
    throw tool_error(path + ": not a 32-bit big-endian ELF file");
  }
  const uint32_t section_table = in.word(32);
  const uint16_t entry_size = in.half(46);
  const uint16_t count = in.half(48);
  if (entry_size != section_header_size) {
    throw tool_error(path + ": section header entries of " + std::to_string(entry_size) +
                     " bytes, expected " + std::to_string(section_header_size));
  }
  in.need(section_table, uint64_t{count} * section_header_size, "the section header table");

  std::map<std::string, uint32_t> symbols;
  bool found = false;
  for (uint32_t index = 0; index < count; ++index) {
    const uint64_t header = section_table + uint64_t{index} * section_header_size;
    if (in.word(header + 4) != section_type_symtab) {
      continue;
    }
    found = true;
    const uint32_t offset = in.word(header + 16);
    const uint32_t size = in.word(header + 20);
    const uint32_t link = in.word(header + 24);
    // The index has to be checked before it is used to find the string table's header.
    if (link >= count) {
      throw tool_error(path + ": the symbol table names string table " + std::to_string(link) +
                       " of " + std::to_string(count) + " sections");
    }
    const uint64_t strings_header = section_table + uint64_t{link} * section_header_size;
    const uint32_t strings = in.word(strings_header + 16);
    const uint32_t strings_size = in.word(strings_header + 20);
    in.need(offset, size, "the symbol table");
    in.need(strings, strings_size, "the symbol names");
    // Only whole entries are read: a table of 40 bytes gives those at 0 and 16, and the last 8
    // bytes are ignored.
    for (uint64_t entry = offset; entry + symbol_size <= uint64_t{offset} + size;
         entry += symbol_size) {
      const uint32_t name = in.word(entry);
      // Offset 0 means the symbol has no name, as with the empty first entry.
      if (name == 0) {
        continue;
      }
      if (name >= strings_size) {
        throw tool_error(path + ": a symbol name at " + std::to_string(name) +
                         " lies past the names' end at " + std::to_string(strings_size));
      }
      std::string text;
      for (uint64_t at = uint64_t{strings} + name;; ++at) {
        // Tested before the byte is read, so a name without its NUL cannot lead past the string
        // table, which need has placed inside the file.
        if (at >= uint64_t{strings} + strings_size) {
          throw tool_error(path + ": a symbol name runs past the names' end");
        }
        if (bytes[at] == 0) {
          break;
        }
        text += static_cast<char>(bytes[at]);
      }
      symbols[text] = in.word(entry + 4);
    }
  }
  // A table without named symbols is no error and gives an empty map.
  if (!found) {
    throw tool_error(path + ": no symbol table");
  }
  return symbols;
}

uint32_t symbol_value(const std::string& path, const std::map<std::string, uint32_t>& symbols,
                      const std::string& name) {
  const auto found = symbols.find(name);
  if (found == symbols.end()) {
    throw tool_error(path + ": no symbol " + name);
  }
  return found->second;
}
