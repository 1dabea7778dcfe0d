/*
 * Turns a kernel file, or one that is already packed, into the header and stream that go into the
 * boot image. Both kinds are read by one bounded reader, so the size limit holds before anything
 * is parsed. The packing path checks the settings, runs liblzma over the whole kernel in memory,
 * then writes the true length into the header. The packed path goes the other way and recovers the
 * settings and length from the header, leaving the bytes as they are. No state is kept between
 * calls, and a refusal is thrown as a tool_error that starts with the path.
 */
#include "tools/kernel_packing.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/memory_layout.h"
#include "tools/tool_error.h"

namespace {

// The largest values that fit one property byte: 8 + 9*4 + 45*4 = 224.
constexpr uint32_t max_lc = 8;
constexpr uint32_t max_lp = 4;
constexpr uint32_t max_pb = 4;
constexpr size_t header_size = 13;
// One property byte and four dictionary bytes come first; the eight size bytes then fill the
// header up to 13.
constexpr size_t unpacked_size_offset = 5;
// liblzma's encoder takes a dictionary up to 1.5 GiB (its header says so);
// larger ones it refuses.
constexpr uint32_t encoder_dict_size_max = (UINT32_C(1) << 30) + (UINT32_C(1) << 29);

// Just the decimal number follows the constant; the hexadecimal size and both addresses are
// literal text and must be changed with it.
std::string limit_text() {
  return std::to_string(memory_layout::max_kernel_size) +
         " bytes (0x017a0000), the room between the kernel load address 0x80060000 and "
         "image_start 0x81800000";
}

// Closes the file on every way out of read_kernel, its throws included.
struct file_descriptor {
  int fd;
  ~file_descriptor() {
    if (fd >= 0) {
      close(fd);
    }
  }
};

}  // namespace

std::vector<uint8_t> read_kernel(const std::string& path) {
  file_descriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    throw tool_error(path + ": cannot open the kernel: " + std::strerror(errno));
  }
  struct stat info {};
  if (fstat(file.fd, &info) != 0) {
    throw tool_error(path + ": cannot read the kernel: " + std::strerror(errno));
  }
  if (S_ISDIR(info.st_mode)) {
    throw tool_error(path + ": is a directory, not a kernel file");
  }
  // st_size means a length for regular files; a pipe or device is held to the limit by the read
  // loop instead.
  if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > memory_layout::max_kernel_size) {
    throw tool_error(path + ": the kernel has " + std::to_string(info.st_size) +
                     " bytes, over the limit of " + limit_text());
  }

  // Read at most one byte past the limit, so that a file that is not a
  // regular one (a pipe, a device) cannot make us read without end.
  std::vector<uint8_t> kernel;
  const size_t most = size_t{memory_layout::max_kernel_size} + 1;
  // The spare byte leaves room for the read that returns 0 at the end, so a file of unchanged size
  // never makes the buffer grow.
  kernel.resize(S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) + 1 : 65536);
  size_t filled = 0;
  for (;;) {
    if (filled == kernel.size()) {
      // A full buffer of this size already proves the kernel too large, so reading stops.
      if (kernel.size() >= most) {
        break;
      }
      kernel.resize(std::min(most, kernel.size() * 2));
    }
    const ssize_t got = read(file.fd, kernel.data() + filled, kernel.size() - filled);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw tool_error(path + ": cannot read the kernel: " + std::strerror(errno));
    }
    if (got == 0) {
      break;
    }
    filled += static_cast<size_t>(got);
  }
  kernel.resize(filled);
  if (kernel.empty()) {
    throw tool_error(path + ": the kernel is empty (0 bytes); it needs at least 1 byte");
  }
  // Reached by a pipe, a device or a file that grew after fstat; the full length is unknown here,
  // hence "more than".
  if (kernel.size() > memory_layout::max_kernel_size) {
    throw tool_error(path + ": the kernel has more than " +
                     std::to_string(memory_layout::max_kernel_size) +
                     " bytes, over the limit of " + limit_text());
  }
  return kernel;
}

// Without these limits two settings could share a byte: lc 9 with lp 0 gives 9, which reads back
// as lc 0 with lp 1.
void check_packing_settings(const std::string& path, const packing_settings& settings) {
  const struct {
    const char* name;
    uint32_t value;
    uint32_t limit;
  } fields[] = {{"lc", settings.lc, max_lc}, {"lp", settings.lp, max_lp}, {"pb", settings.pb, max_pb}};
  for (const auto& field : fields) {
    if (field.value > field.limit) {
      throw tool_error(path + ": " + field.name + " " + std::to_string(field.value) +
                       " is over its limit of " + std::to_string(field.limit) +
                       ": the property byte lc + 9*lp + 45*pb must stay below 225");
    }
  }
}

std::vector<uint8_t> pack_kernel(const std::string& path, const std::vector<uint8_t>& kernel,
                                 const packing_settings& settings) {
  check_packing_settings(path, settings);

  lzma_options_lzma options{};
  // Returns true on failure. It fills every option, so the caller's settings must be stored after
  // it.
  if (lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME)) {
    throw tool_error(path + ": liblzma has no preset 9e");
  }
  options.lc = settings.lc;
  options.lp = settings.lp;
  options.pb = settings.pb;
  if (settings.dict_size) {
    options.dict_size = *settings.dict_size;
  }

  lzma_stream stream = LZMA_STREAM_INIT;
  const lzma_ret started = lzma_alone_encoder(&stream, &options);
  if (started == LZMA_OPTIONS_ERROR) {
    throw tool_error(path + ": liblzma's encoder refuses lc " + std::to_string(settings.lc) +
                     ", lp " + std::to_string(settings.lp) + ", pb " +
                     std::to_string(settings.pb) + " with a dictionary of " +
                     std::to_string(options.dict_size) +
                     " bytes: it takes lc + lp up to 4 and a dictionary from " +
                     std::to_string(LZMA_DICT_SIZE_MIN) + " to " +
                     std::to_string(encoder_dict_size_max) + " bytes");
  }
  if (started != LZMA_OK) {
    throw tool_error(path + ": liblzma cannot start its encoder (error " +
                     std::to_string(started) + ")");
  }

  // A first guess with room for data that does not shrink; the loop doubles it if it fills.
  std::vector<uint8_t> packed(kernel.size() + kernel.size() / 8 + 4096);
  stream.next_in = kernel.data();
  stream.avail_in = kernel.size();
  stream.next_out = packed.data();
  stream.avail_out = packed.size();
  lzma_ret result;
  for (;;) {
    result = lzma_code(&stream, LZMA_FINISH);
    if (result != LZMA_OK) {
      break;
    }
    if (stream.avail_out == 0) {
      const size_t used = packed.size();
      packed.resize(used * 2);
      // resize may move the buffer, so the output pointer is set again, just past the bytes
      // already written.
      stream.next_out = packed.data() + used;
      stream.avail_out = packed.size() - used;
    }
  }
  const size_t packed_size = stream.total_out;
  // Freed before the result is checked, so that the throw below does not leak the encoder.
  lzma_end(&stream);
  if (result != LZMA_STREAM_END) {
    throw tool_error(path + ": liblzma failed while packing the kernel (error " +
                     std::to_string(result) + ")");
  }
  packed.resize(packed_size);

  const uint32_t property_byte = settings.lc + 9 * settings.lp + 45 * settings.pb;
  if (packed.size() < header_size || packed[0] != property_byte) {
    throw tool_error(path + ": liblzma wrote an unexpected header (property byte " +
                     std::to_string(packed.empty() ? 0 : packed[0]) + ", expected " +
                     std::to_string(property_byte) + ")");
  }
  // liblzma writes "size unknown" here; the loader sizes its output and the
  // cache write-back from this field, so it must be the true length.
  uint64_t size = kernel.size();
  // Lowest byte first: a length of 0x017a0000 is stored as 00 00 7a 01 00 00 00 00.
  for (size_t i = 0; i < 8; ++i) {
    packed[unpacked_size_offset + i] = static_cast<uint8_t>(size >> (8 * i));
  }
  return packed;
}

std::vector<uint8_t> read_packed_kernel(const std::string& path, packing_settings& settings,
                                        uint64_t& unpacked_size) {
  // Read as a kernel is: a directory, a device or a file past the limit is
  // refused before it is read whole.
  std::vector<uint8_t> packed = read_kernel(path);
  if (packed.size() < header_size) {
    throw tool_error(path + ": " + std::to_string(packed.size()) + " bytes, shorter than the " +
                     std::to_string(header_size) + "-byte header");
  }
  const uint32_t property_byte = packed[0];
  const uint32_t largest_property_byte = max_lc + 9 * max_lp + 45 * max_pb;
  if (property_byte > largest_property_byte) {
    throw tool_error(path + ": property byte " + std::to_string(property_byte) +
                     " is over the limit of " + std::to_string(largest_property_byte));
  }
  // Undoes lc + 9*lp + 45*pb: 109 gives lc 1, then 12 % 5 = 2 for lp, and pb 2.
  settings.lc = property_byte % 9;
  settings.lp = (property_byte / 9) % 5;
  settings.pb = property_byte / 45;
  unpacked_size = 0;
  for (size_t i = 8; i-- > 0;) {
    unpacked_size = (unpacked_size << 8) | packed[unpacked_size_offset + i];
  }
  // This also refuses a header that says "size unknown", since its eight 0xff bytes read as a
  // number far over the limit.
  if (unpacked_size == 0 || unpacked_size > memory_layout::max_kernel_size) {
    throw tool_error(path + ": unpacked size " + std::to_string(unpacked_size) +
                     " is outside 1 to the limit of " +
                     std::to_string(memory_layout::max_kernel_size) + " bytes");
  }
  return packed;
}
