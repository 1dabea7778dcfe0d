// The test kernel entered directly by the board's firmware at 0x80060000, no
// loader in between: the line it prints must carry the words it was handed,
// and its self-check must pass for the stamped kernels and fail for damaged
// copies of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "board.h"

namespace {

const std::string kernel_dir = LARKSPAN_TEST_KERNEL_DIR;

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out) << path;
}

uint32_t get_be32(const std::vector<uint8_t>& bytes, size_t offset) {
  return uint32_t{bytes[offset]} << 24 | uint32_t{bytes[offset + 1]} << 16 |
         uint32_t{bytes[offset + 2]} << 8 | uint32_t{bytes[offset + 3]};
}

void put_be32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

struct kernel_line {
  bool matched = false;
  uint32_t a[4] = {};
  uint32_t sp = 0;
  std::string verdict;
};

// The whole console must be the one line, CR LF included, and nothing else.
kernel_line parse_line(const std::string& console) {
  static const std::regex line(
      "test kernel: a0=([0-9a-f]{8}) a1=([0-9a-f]{8}) a2=([0-9a-f]{8}) a3=([0-9a-f]{8}) "
      "sp=([0-9a-f]{8}) kernel (ok|corrupt)\r\n");
  kernel_line parsed;
  std::smatch match;
  if (!std::regex_match(console, match, line)) return parsed;
  parsed.matched = true;
  for (int i = 0; i < 4; ++i) parsed.a[i] = static_cast<uint32_t>(std::stoul(match[i + 1], nullptr, 16));
  parsed.sp = static_cast<uint32_t>(std::stoul(match[5], nullptr, 16));
  parsed.verdict = match[6];
  return parsed;
}

// Runs an ELF-wrapped kernel and checks everything that does not depend on
// the verdict: a halt, the one line with the right words and the real sp,
// no memory written, and every register it promises to keep kept.
kernel_line run_kernel(const std::string& elf, const board::config& settings) {
  const board::run_result result = board::run(elf, settings);
  EXPECT_EQ(result.end, board::end_kind::halt) << elf << ": " << result.fault;
  const kernel_line line = parse_line(result.console);
  EXPECT_TRUE(line.matched) << elf << " printed: " << result.console;
  if (!line.matched) return line;
  const auto& gpr = result.final_state.gpr;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(line.a[i], settings.arguments[i]) << elf << " a" << i;
    EXPECT_EQ(gpr[4 + i], settings.arguments[i]) << elf << " a" << i << " at the halt";
  }
  EXPECT_EQ(line.sp, gpr[29]) << elf << ": printed sp differs from the one it runs with";
  for (int i = 0; i < 8; ++i) EXPECT_EQ(gpr[16 + i], settings.sentinels.s[i]) << elf << " s" << i;
  EXPECT_EQ(gpr[28], settings.sentinels.gp);
  EXPECT_EQ(gpr[30], settings.sentinels.fp);
  EXPECT_EQ(gpr[26], settings.sentinels.k0);
  EXPECT_EQ(gpr[27], settings.sentinels.k1);
  EXPECT_TRUE(result.written.empty()) << elf << " stored to memory";
  return line;
}

struct intact_case {
  const char* kernel;
  uint32_t size;
  std::array<uint32_t, 4> arguments;
};

void PrintTo(const intact_case& c, std::ostream* os) { *os << c.kernel; }

class intact_kernel : public testing::TestWithParam<intact_case> {};

TEST_P(intact_kernel, prints_its_words_and_passes_its_check) {
  const intact_case& c = GetParam();
  const std::string elf = kernel_dir + "/" + c.kernel + ".elf";
  if (c.size != 0) {
    EXPECT_EQ(read_file(kernel_dir + "/" + c.kernel + ".bin").size(), c.size);
  }
  board::config settings;
  settings.arguments = c.arguments;
  EXPECT_EQ(run_kernel(elf, settings).verdict, "ok");
}

INSTANTIATE_TEST_SUITE_P(
    kernels, intact_kernel,
    testing::Values(
        intact_case{"test-kernel", 0, board::default_arguments},
        intact_case{"test-kernel", 0, {0x00000000u, 0xffffffffu, 0x80060000u, 0x0000000au}},
        intact_case{"test-kernel-16m", 15923133, {0x00000001u, 0x81cce1d0u, 0xdeadbeefu, 0x7fffffffu}},
        intact_case{"test-kernel-max", 0x017a0000, board::default_arguments}));

// A damaged copy of a kernel, made by editing its ELF file: the raw kernel is
// the segment, at file offset 0x1000.
struct damage_case {
  const char* name;
  const char* kernel;
  void (*damage)(std::vector<uint8_t>& elf);
  uint32_t ram_size = board::default_ram_size;
};

constexpr size_t segment = 0x1000;

size_t segment_size(const std::vector<uint8_t>& elf) { return get_be32(elf, 52 + 16); }

void flip(std::vector<uint8_t>& elf, size_t offset) { elf[segment + offset] ^= 0x01; }

// Damages the " kernel ok" text, which a corrupt kernel does not print.
void flip_unprinted_text(std::vector<uint8_t>& elf) {
  static const char ok[] = " kernel ok\r\n";
  const auto at = std::search(elf.begin() + segment, elf.end(), ok, ok + sizeof ok - 1);
  ASSERT_NE(at, elf.end());
  at[8] ^= 0x01;
}

// Swaps two differing bytes that straddle a word boundary near offset.
void swap_across_words(std::vector<uint8_t>& elf, size_t offset) {
  size_t at = segment + (offset | 3);
  while (elf[at] == elf[at + 1]) at += 4;
  std::swap(elf[at], elf[at + 1]);
}

const damage_case damage_cases[] = {
    {"magic", "test-kernel", [](std::vector<uint8_t>& e) { flip(e, 11); }},
    {"stored_checksum", "test-kernel", [](std::vector<uint8_t>& e) { flip(e, 19); }},
    {"stored_length_shorter", "test-kernel", [](std::vector<uint8_t>& e) { flip(e, 15); }},
    // With RAM ending where the loader's image would start, hashing by a
    // length the kernel should have refused reads past the end of RAM.
    {"stored_length_above_largest", "test-kernel",
     [](std::vector<uint8_t>& e) { put_be32(e, segment + 12, 0x017a0001u); }, 0x01800000},
    {"stored_length_below_header", "test-kernel",
     [](std::vector<uint8_t>& e) { put_be32(e, segment + 12, 19); }},
    {"string_near_the_end", "test-kernel", flip_unprinted_text},
    {"filler_middle", "test-kernel-16m", [](std::vector<uint8_t>& e) { flip(e, 8'000'001); }},
    {"last_byte_of_odd_tail", "test-kernel-16m", [](std::vector<uint8_t>& e) { flip(e, 15923132); }},
    {"bytes_swapped_across_words", "test-kernel-16m",
     [](std::vector<uint8_t>& e) { swap_across_words(e, 4'000'000); }},
    {"words_swapped", "test-kernel-16m",
     [](std::vector<uint8_t>& e) {
       size_t at = segment + 12'000'000;
       while (get_be32(e, at) == get_be32(e, at + 4)) at += 4;
       for (int i = 0; i < 4; ++i) std::swap(e[at + i], e[at + 4 + i]);
     }},
    {"last_byte_of_largest", "test-kernel-max", [](std::vector<uint8_t>& e) { flip(e, 0x017a0000 - 1); }},
};

void PrintTo(const damage_case& c, std::ostream* os) { *os << c.name; }

class damaged_kernel : public testing::TestWithParam<damage_case> {};

TEST_P(damaged_kernel, reports_itself_corrupt) {
  const damage_case& c = GetParam();
  std::vector<uint8_t> elf = read_file(kernel_dir + "/" + c.kernel + ".elf");
  ASSERT_GT(elf.size(), segment + 20);
  c.damage(elf);
  const std::string path = testing::TempDir() + "damaged-" + c.name + "-" + std::to_string(getpid()) + ".elf";
  write_file(path, elf);
  board::config settings;
  settings.ram_size = c.ram_size;
  EXPECT_EQ(run_kernel(path, settings).verdict, "corrupt");
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(kernels, damaged_kernel, testing::ValuesIn(damage_cases),
                         [](const testing::TestParamInfo<damage_case>& info) { return info.param.name; });

// The loader may deliver fewer bytes than the kernel has: whatever RAM holds
// past them must not pass for the missing ones. The firmware is given a
// segment one byte short, over RAM filled with anything but that byte.
TEST(truncated_kernel, reports_itself_corrupt) {
  std::vector<uint8_t> elf = read_file(kernel_dir + "/test-kernel-16m.elf");
  const uint32_t size = static_cast<uint32_t>(segment_size(elf));
  put_be32(elf, 52 + 16, size - 1);
  put_be32(elf, 52 + 20, size - 1);
  const std::string path = testing::TempDir() + "truncated-" + std::to_string(getpid()) + ".elf";
  write_file(path, elf);
  board::config settings;
  settings.fill = {static_cast<uint8_t>(elf[segment + size - 1] ^ 0xff)};
  EXPECT_EQ(run_kernel(path, settings).verdict, "corrupt");
  std::remove(path.c_str());
}

}  // namespace
