// Symbol values of a 32-bit big-endian ELF file, as the linker left them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Every named symbol of the file's symbol table; the last one wins for a
// name that appears twice. Refuses a file that is not a well-formed 32-bit
// big-endian ELF file with a symbol table.
std::map<std::string, uint32_t> read_elf_symbols(const std::string& path,
                                                 const std::vector<uint8_t>& bytes);

// The value of name, or a tool_error that names the file and the symbol.
uint32_t symbol_value(const std::string& path, const std::map<std::string, uint32_t>& symbols,
                      const std::string& name);
