/*
 * Turns a boot image file into the one segment the firmware loads, refusing at the first check
 * that fails. The checks run from the outside in: the path's kind and size, then the ELF header,
 * the program headers, and last the chosen segment. Each stage proves the offsets the next one
 * reads, because the byte readers do no bounds checks of their own. Host memory running out is the
 * one failure reported as a plain runtime_error instead of an image_error.
 */
#include "elf_image.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <sstream>

#include "board.h"

namespace board {
namespace {

constexpr uint32_t program_header_size = 32;
constexpr uint32_t elf_header_size = 52;
constexpr uint32_t loadable = 1;

// Big-endian; the caller must have shown that offset + 1 lies in the file. Bytes 00 08 give 8.
uint16_t half_at(const std::vector<uint8_t>& file, size_t offset) {
  return static_cast<uint16_t>(file[offset] << 8 | file[offset + 1]);
}

uint32_t word_at(const std::vector<uint8_t>& file, size_t offset) {
  // Widened before the shift: a byte promotes to signed int, and one of 0x80 or more shifted by 24
  // would reach the sign bit.
  return static_cast<uint32_t>(file[offset]) << 24 | static_cast<uint32_t>(file[offset + 1]) << 16 |
         static_cast<uint32_t>(file[offset + 2]) << 8 | file[offset + 3];
}

std::string hex(uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

}  // namespace

// ram_size bounds only the file's length; the segment's address and memory size are returned
// without being compared with it.
elf_segment read_boot_image(const std::string& path, uint32_t ram_size) {
  auto refuse = [&](const std::string& fault) { return image_error(path + ": " + fault); };

  struct stat info {};
  // A failed stat is not refused here: the checks that need info are skipped, and opening the file
  // reports the reason.
  const bool found = stat(path.c_str(), &info) == 0;
  if (found && S_ISDIR(info.st_mode)) throw refuse("is a directory, not a boot image file");
  // A device or a pipe has no end to read to (/dev/zero would fill memory).
  if (found && !S_ISREG(info.st_mode)) throw refuse("is not a regular file");
  // The whole file is read into host memory, and no more than RAM can be a
  // boot image the firmware loads.
  if (found && static_cast<uint64_t>(info.st_size) > ram_size)
    throw refuse(std::to_string(info.st_size) + " bytes, larger than the board's RAM (" + std::to_string(ram_size) +
                 " bytes)");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw refuse(std::string("cannot open: ") + std::strerror(errno));
  std::vector<uint8_t> file;
  try {
    // Only spares regrowth while reading. Later checks use file.size(), the bytes really read, not
    // this earlier figure.
    if (found) file.reserve(static_cast<size_t>(info.st_size));
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    throw refuse(std::string("cannot read: ") + std::strerror(errno));
  } catch (const std::bad_alloc&) {
    // The host's shortage, not the image's fault: not an image_error.
    throw std::runtime_error(path + ": " + std::to_string(info.st_size) +
                             " bytes, more than this host can hold in memory");
  }
  if (in.bad()) throw refuse("cannot read");

  static const uint8_t magic[4] = {0x7f, 'E', 'L', 'F'};
  if (file.size() < 4 || std::memcmp(file.data(), magic, 4) != 0) throw refuse("not an ELF file");
  if (file.size() < elf_header_size)
    throw refuse("truncated: " + std::to_string(file.size()) + " bytes, shorter than the " +
                 std::to_string(elf_header_size) + "-byte ELF header");
  if (file[4] != 1) throw refuse("not a 32-bit ELF file (class " + std::to_string(file[4]) + ")");
  // Must pass before any half_at or word_at, which assume this byte order.
  if (file[5] != 2) throw refuse("not big-endian (data encoding " + std::to_string(file[5]) + ")");
  const uint16_t type = half_at(file, 16);
  const uint16_t machine = half_at(file, 18);
  if (machine != 8) throw refuse("not a MIPS file (machine " + std::to_string(machine) + ")");
  if (type != 2) throw refuse("not an executable (type " + std::to_string(type) + ")");

  const uint32_t entry = word_at(file, 24);
  const uint32_t header_offset = word_at(file, 28);
  const uint16_t header_entry_size = half_at(file, 42);
  const uint16_t header_count = half_at(file, 44);
  if (header_count == 0) throw refuse("no loadable segment");
  if (header_entry_size != program_header_size)
    throw refuse("program header entries of " + std::to_string(header_entry_size) +
                 " bytes, expected " + std::to_string(program_header_size));
  // Summed in 64 bits, so an offset near 4 GiB cannot wrap and pass. With offset 52 and two
  // entries the table ends at 116.
  const uint64_t headers_end = uint64_t{header_offset} + uint64_t{header_count} * program_header_size;
  if (headers_end > file.size())
    throw refuse("truncated: program headers end at byte " + std::to_string(headers_end) +
                 ", the file has " + std::to_string(file.size()));

  int loadable_count = 0;
  size_t chosen = 0;
  for (uint32_t index = 0; index < header_count; ++index) {
    const size_t at = header_offset + size_t{index} * program_header_size;
    if (word_at(file, at) == loadable) {
      ++loadable_count;
      // Holds the last loadable entry seen, which is used only once the count is known to be one.
      chosen = at;
    }
  }
  if (loadable_count == 0) throw refuse("no loadable segment");
  if (loadable_count > 1)
    throw refuse(std::to_string(loadable_count) + " loadable segments, expected one");

  const uint32_t offset = word_at(file, chosen + 4);
  const uint32_t address = word_at(file, chosen + 8);
  const uint32_t file_size = word_at(file, chosen + 16);
  const uint32_t memory_size = word_at(file, chosen + 20);
  // Also what keeps the copy at the end inside the file.
  if (uint64_t{offset} + file_size > file.size())
    throw refuse("truncated: the segment ends at byte " + std::to_string(uint64_t{offset} + file_size) +
                 ", the file has " + std::to_string(file.size()));
  if (memory_size < file_size)
    throw refuse("segment of " + std::to_string(file_size) + " bytes in the file but only " +
                 std::to_string(memory_size) + " in memory");
  if (memory_size == 0) throw refuse("empty loadable segment");
  // The end is exclusive and 64-bit: for a segment at 0x81800000 of 0x1000 bytes, entry 0x81800fff
  // passes and 0x81801000 is refused.
  if (uint64_t{entry} < address || uint64_t{entry} >= uint64_t{address} + memory_size)
    throw refuse("entry point " + hex(entry) + " lies outside the segment " + hex(address) + " to " +
                 hex(uint64_t{address} + memory_size));

  elf_segment segment;
  segment.address = address;
  segment.memory_size = memory_size;
  segment.entry = entry;
  // Only the file's bytes are copied, so bytes may be shorter than memory_size, or empty; the
  // caller must account for the rest.
  segment.bytes.assign(file.begin() + offset, file.begin() + offset + file_size);
  return segment;
}

}  // namespace board
