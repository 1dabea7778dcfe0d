// kernel_stamp: turns the linked test kernel program into a raw test kernel.
// It appends filler taken from big-endian MIPS library files up to an exact
// size, then writes the total length and the checksum into the kernel's
// header, so the kernel can tell on the board whether every byte arrived.
//
//   kernel_stamp PROGRAM OUTPUT [--size BYTES] [FILLER...]
//
// Without --size the kernel is the program alone. The output is written
// whole or not at all, never over PROGRAM or a FILLER, and left untouched
// when its bytes would not change (so whatever is built from it is not
// redone).
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel_checksum.h"
#include "tools/number_text.h"
#include "tools/output_file.h"
#include "tools/tool_error.h"

namespace {

struct stamp_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::uint32_t get_be32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) << 24 |
         static_cast<std::uint32_t>(bytes[offset + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 3]);
}

void put_be32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value >> 24);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 16);
  bytes[offset + 2] = static_cast<std::uint8_t>(value >> 8);
  bytes[offset + 3] = static_cast<std::uint8_t>(value);
}

// True for a 32-bit big-endian MIPS ELF header at offset.
bool is_mips_be_elf(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  if (bytes.size() < offset + 20) return false;
  const std::uint8_t* p = bytes.data() + offset;
  return p[0] == 0x7f && p[1] == 'E' && p[2] == 'L' && p[3] == 'F' && p[4] == 1 &&
         p[5] == 2 && p[18] == 0 && p[19] == 8;
}

// Filler must look like kernel code and data, so only MIPS objects qualify:
// an ELF file, or an archive whose first member is one.
void check_filler(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  static const char archive_magic[] = "!<arch>\n";
  if (is_mips_be_elf(bytes, 0)) return;
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), archive_magic, 8) == 0) {
    static const std::uint8_t elf_magic[] = {0x7f, 'E', 'L', 'F'};
    for (std::size_t offset = 8; offset + 4 <= bytes.size(); ++offset) {
      if (std::memcmp(bytes.data() + offset, elf_magic, 4) == 0) {
        if (is_mips_be_elf(bytes, offset)) return;
        break;
      }
    }
  }
  throw stamp_error("filler " + path +
                    ": not a big-endian 32-bit MIPS ELF file nor an archive of them");
}

std::uint32_t parse_size(const std::string& text) {
  // Decimal, or hexadecimal with 0x; never octal, so 010 is not eight.
  const std::optional<std::uint64_t> read = read_number(text, UINT64_MAX);
  if (!read) throw stamp_error("--size " + text + ": not a byte count");
  const std::uint64_t value = *read;
  if (value > kernel_largest_size)
    throw stamp_error("--size " + text + ": above the largest kernel the loader takes, " +
                      std::to_string(kernel_largest_size) + " bytes (0x017a0000)");
  return static_cast<std::uint32_t>(value);
}

// Only a regular file of the same size can already hold the bytes: a FIFO or
// a device (/dev/zero) has no end to read to, and is written into anyway.
void write_if_changed(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) == bytes.size()) {
    try {
      if (read_whole_file(path, bytes.size()) == bytes) return;
    } catch (const tool_error&) {
      // Unreadable, or changed since: written anew, which says why if it fails.
    }
  }
  write_output_file(path, bytes);
}

void run(int argc, char** argv) {
  std::vector<std::string> positional;
  bool have_size = false;
  std::uint32_t size = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--size") {
      if (i + 1 >= argc) throw stamp_error("--size needs a byte count");
      size = parse_size(argv[++i]);
      have_size = true;
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() < 2)
    throw stamp_error("usage: kernel_stamp PROGRAM OUTPUT [--size BYTES] [FILLER...]");
  const std::string& program_path = positional[0];
  const std::string& output_path = positional[1];
  std::vector<named_file> inputs = {{"PROGRAM", program_path}};
  for (std::size_t i = 2; i < positional.size(); ++i) inputs.push_back({"FILLER", positional[i]});
  if (const auto twice = find_file_named_twice({{"OUTPUT", output_path}}, inputs))
    throw stamp_error(twice->message);

  std::vector<std::uint8_t> kernel = read_whole_file(program_path, kernel_largest_size);
  if (kernel.size() < kernel_header_end || get_be32(kernel, kernel_offset_magic) != kernel_magic)
    throw stamp_error(program_path + ": no test kernel header (\"TKRN\" at offset 8)");
  const std::size_t program_size = kernel.size();
  if (!have_size) {
    if (program_size > kernel_largest_size)
      throw stamp_error(program_path + ": " + std::to_string(program_size) +
                        " bytes, above the largest kernel the loader takes, " +
                        std::to_string(kernel_largest_size) + " bytes (0x017a0000)");
    size = static_cast<std::uint32_t>(program_size);
  }
  if (program_size > size)
    throw stamp_error(program_path + ": the program's " + std::to_string(kernel.size()) +
                      " bytes do not fit a kernel of " + std::to_string(size) + " bytes");

  std::size_t filler_bytes = 0;
  for (std::size_t i = 2; i < positional.size() && kernel.size() < size; ++i) {
    const std::vector<std::uint8_t> filler = read_whole_file(positional[i]);
    check_filler(positional[i], filler);
    filler_bytes += filler.size();
    const std::size_t wanted = std::min<std::size_t>(filler.size(), size - kernel.size());
    kernel.insert(kernel.end(), filler.begin(), filler.begin() + static_cast<std::ptrdiff_t>(wanted));
  }
  if (kernel.size() < size)
    throw stamp_error("the filler files hold " + std::to_string(filler_bytes) +
                      " bytes; a kernel of " + std::to_string(size) + " bytes needs " +
                      std::to_string(size - program_size));

  put_be32(kernel, kernel_offset_length, size);
  put_be32(kernel, kernel_offset_checksum, 0);
  put_be32(kernel, kernel_offset_checksum, kernel_checksum(kernel.data(), kernel.size()));
  write_if_changed(output_path, kernel);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    run(argc, argv);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kernel_stamp: %s\n", error.what());
    return 1;
  }
}
