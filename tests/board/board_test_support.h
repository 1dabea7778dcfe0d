// Shared by the board's own tests: where the hand-written programs are, and
// small boot image files made on the spot from a list of instruction words.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace board_test {

inline std::string program(const std::string& name) {
  return std::string(LARKSPAN_BOARD_PROGRAMS) + "/" + name + ".elf";
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void put_be(std::vector<uint8_t>& bytes, size_t offset, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
}

// A file in the test's temporary directory, unique per process.
inline std::string scratch(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/board-test-" + std::to_string(getpid()) + "-" + name;
}

// A boot image file with one loadable segment at `address` holding `words`,
// entered at its first word.
inline std::vector<uint8_t> elf_with_words(const std::vector<uint32_t>& words, uint32_t address = 0x80060000) {
  const uint32_t segment_offset = 0x100;
  std::vector<uint8_t> elf(segment_offset + 4 * words.size(), 0);
  const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 1, 2, 1};
  std::copy(std::begin(ident), std::end(ident), elf.begin());
  put_be(elf, 16, 2, 2);              // executable
  put_be(elf, 18, 8, 2);              // MIPS
  put_be(elf, 20, 1, 4);
  put_be(elf, 24, address, 4);        // entry
  put_be(elf, 28, 52, 4);             // program headers
  put_be(elf, 40, 52, 2);
  put_be(elf, 42, 32, 2);
  put_be(elf, 44, 1, 2);
  put_be(elf, 52, 1, 4);              // loadable
  put_be(elf, 56, segment_offset, 4);
  put_be(elf, 60, address, 4);
  put_be(elf, 64, address, 4);
  put_be(elf, 68, static_cast<uint32_t>(4 * words.size()), 4);
  put_be(elf, 72, static_cast<uint32_t>(4 * words.size()), 4);
  put_be(elf, 76, 5, 4);
  put_be(elf, 80, 0x1000, 4);
  for (size_t i = 0; i < words.size(); ++i) put_be(elf, segment_offset + 4 * i, words[i], 4);
  return elf;
}

constexpr uint32_t nop = 0;
constexpr uint32_t halt_word = 0x1000ffff;  // b .

}  // namespace board_test
