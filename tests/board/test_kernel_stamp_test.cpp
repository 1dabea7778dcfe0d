// The test kernel's checksum and the tool that stamps it: what the checksum
// must catch, and what kernel_stamp must build or refuse.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kernel_checksum.h"

namespace {

// Bytes shaped like kernel code and data without being random: a mix of
// repeats, runs of zeros and a rolling pattern, so swaps of equal bytes occur.
std::vector<uint8_t> sample_bytes(size_t length) {
  std::vector<uint8_t> bytes(length);
  // The seed is fixed, so a given length yields the same bytes on every run and a failing offset
  // can be reproduced.
  uint32_t x = 0x27bdffe0;
  for (size_t i = 0; i < length; ++i) {
    // The first 12 bytes of each 64 are zero: offsets 0 to 11, then 64 to 75, and so on. The
    // generator does not advance during these runs.
    if (i % 64 < 12) {
      bytes[i] = 0;
    } else {
      x = x * 1103515245u + 12345u;
      // Every seventh offset outside the zero runs gets 0x24, for instance 14 and 21. The others
      // take the top byte of x, since the low bits of such a generator repeat after short periods.
      bytes[i] = static_cast<uint8_t>((i % 7 == 0) ? 0x24 : (x >> 24));
    }
  }
  return bytes;
}

// Lengths with every tail (0 to 3 bytes after the last whole word).
const size_t sample_lengths[] = {20, 21, 22, 23, 517, 1024};

TEST(kernel_checksum, every_changed_byte_changes_it) {
  for (size_t length : sample_lengths) {
    std::vector<uint8_t> bytes = sample_bytes(length);
    const uint32_t original = kernel_checksum(bytes.data(), bytes.size());
    for (size_t offset = 0; offset < length; ++offset) {
      // The sum ignores the stored word, so a change there would leave it equal and the inequality
      // below would fail.
      if (offset >= kernel_offset_checksum && offset < kernel_offset_checksum + 4) continue;
      // These flip the lowest bit, the highest bit and all eight bits. XOR with a nonzero value
      // cannot leave the byte as it was.
      for (uint8_t change : {0x01, 0x80, 0xff}) {
        bytes[offset] ^= change;
        EXPECT_NE(kernel_checksum(bytes.data(), bytes.size()), original)
            << "length " << length << " offset " << offset << " change " << int(change);
        // The same XOR again restores the byte, so each trial differs from the original in exactly
        // one place.
        bytes[offset] ^= change;
      }
    }
  }
}

// A plain sum of bytes would notice a single changed byte but not two that trade places. This test
// requires the checksum to depend on position as well.
TEST(kernel_checksum, every_swap_of_differing_bytes_changes_it) {
  for (size_t length : sample_lengths) {
    std::vector<uint8_t> bytes = sample_bytes(length);
    const uint32_t original = kernel_checksum(bytes.data(), bytes.size());
    // Distances 4 and 64 exchange bytes at the same position within two words, which a plain sum
    // of words would miss. The shorter ones and 5 mix positions inside a word or across a
    // boundary.
    for (size_t distance : {1, 2, 3, 4, 5, 64}) {
      // Adding the distance, rather than subtracting it from the unsigned length, avoids wrapping
      // when the distance is larger. With length 20 and distance 64 the loop simply runs zero
      // times.
      for (size_t offset = 0; offset + distance < length; ++offset) {
        const size_t other = offset + distance;
        const auto in_stored_word = [](size_t at) {
          return at >= kernel_offset_checksum && at < kernel_offset_checksum + 4;
        };
        // Swapping equal bytes changes nothing, and a swap that touches the stored word puts one
        // of its two changes where the sum does not look.
        if (bytes[offset] == bytes[other] || in_stored_word(offset) || in_stored_word(other)) continue;
        std::swap(bytes[offset], bytes[other]);
        EXPECT_NE(kernel_checksum(bytes.data(), bytes.size()), original)
            << "length " << length << " swap " << offset << " and " << other;
        std::swap(bytes[offset], bytes[other]);
      }
    }
  }
}

TEST(kernel_checksum, a_missing_byte_changes_it) {
  const std::vector<uint8_t> bytes = sample_bytes(1024);
  // A step of 37 tries 28 positions, 0 to 999. Being odd, it also lands on all four byte positions
  // within a word.
  for (size_t missing = 0; missing < bytes.size(); missing += 37) {
    if (missing >= kernel_offset_checksum && missing < kernel_offset_checksum + 4) continue;
    std::vector<uint8_t> shorter = bytes;
    shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(missing));
    // Missing in the middle, and the tail that shifted padded back with a zero.
    std::vector<uint8_t> shifted = shorter;
    // This copy is 1024 bytes long again, so a difference in length cannot be what gives it away,
    // as it could for the 1023-byte one.
    shifted.push_back(0);
    const uint32_t original = kernel_checksum(bytes.data(), bytes.size());
    EXPECT_NE(kernel_checksum(shorter.data(), shorter.size()), original) << missing;
    EXPECT_NE(kernel_checksum(shifted.data(), shifted.size()), original) << missing;
  }
}

// The stored word must not feed the sum it stores, or stamping would be
// circular.
TEST(kernel_checksum, ignores_the_stored_word) {
  std::vector<uint8_t> bytes = sample_bytes(517);
  const uint32_t original = kernel_checksum(bytes.data(), bytes.size());
  for (size_t i = 0; i < 4; ++i) bytes[kernel_offset_checksum + i] = 0xa5;
  EXPECT_EQ(kernel_checksum(bytes.data(), bytes.size()), original);
}

// --- kernel_stamp --------------------------------------------------------

struct stamp_run {
  // The exit status, or -1 if the command did not exit normally, which matches neither the 0 nor
  // the 1 the tests expect.
  int status;
  std::string errors;
};

// Runs the stamping tool as a separate process on files in a directory of the test's own. SetUp
// leaves a valid 100-byte program.bin there and keeps its bytes in program_, so tests can build
// the expected output and check that the input was not altered.
class kernel_stamp : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running in parallel out of each other's files.
    dir_ = testing::TempDir() + "kernel_stamp_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    // Removing the directory first clears anything left by an earlier run under the same name. If
    // this fails, the fatal assertion keeps the test body from running.
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
    program_ = sample_bytes(100);
    // The sample bytes do not form a valid header by themselves, and the tool must refuse a
    // program without the magic. Length and checksum are left for the tool to fill in.
    put_be32(program_, kernel_offset_magic, kernel_magic);
    write(path("program.bin"), program_);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  static void put_be32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  }
  static uint32_t get_be32(const std::vector<uint8_t>& bytes, size_t offset) {
    // Each byte is widened to unsigned before shifting. Otherwise it would be promoted to int, and
    // a top byte of 0x80 or more would be shifted into the sign bit.
    return uint32_t{bytes[offset]} << 24 | uint32_t{bytes[offset + 1]} << 16 |
           uint32_t{bytes[offset + 2]} << 8 | uint32_t{bytes[offset + 3]};
  }

  static void write(const std::string& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static std::vector<uint8_t> read(const std::string& file) {
    // A file that cannot be opened reads as empty, so the caller's own check on size or content is
    // what fails.
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static bool exists(const std::string& file) {
    struct stat info;
    return stat(file.c_str(), &info) == 0;
  }

  // A MIPS big-endian ELF header followed by pattern bytes.
  std::string mips_elf(const std::string& name, size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    // Different seeds give files that differ at every offset past the header, so a comparison
    // shows which filler was used and in what order.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    // The header says 32-bit, big-endian, shared object (0, 3) and MIPS (0, 8). It takes 20 bytes,
    // so length must be at least that.
    const uint8_t header[20] = {0x7f, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 8};
    std::copy(header, header + 20, bytes.begin());
    write(path(name), bytes);
    return path(name);
  }

  stamp_run stamp(const std::vector<std::string>& arguments) {
    std::string command = "'" LARKSPAN_KERNEL_STAMP "'";
    // Quoting passes each argument through the shell unchanged, including the leading space in "
    // 400". An argument must not contain a single quote itself.
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    command += " 2>'" + path("errors.txt") + "'";
    const int status = std::system(command.c_str());
    const std::vector<uint8_t> errors = read(path("errors.txt"));
    // std::system returns a wait status, not an exit code, so it has to be unpacked before
    // comparing. The errors file is truncated by each run's redirection and holds only that run's
    // messages.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(errors.begin(), errors.end())};
  }

  std::string dir_;
  std::vector<uint8_t> program_;
};

TEST_F(kernel_stamp, appends_filler_to_the_exact_size_and_stamps_it) {
  const std::string first = mips_elf("first.so", 300, 1);
  const std::string second = mips_elf("second.so", 300, 2);
  const std::string unused = mips_elf("unused.so", 300, 3);
  const stamp_run run =
      stamp({path("program.bin"), path("kernel.bin"), "--size", "555", first, second, unused});
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::vector<uint8_t> kernel = read(path("kernel.bin"));
  ASSERT_EQ(kernel.size(), 555u);

  std::vector<uint8_t> expected = program_;
  const std::vector<uint8_t> a = read(first), b = read(second);
  expected.insert(expected.end(), a.begin(), a.end());
  // The program gives 100 bytes and the first filler 300, so 155 of the second complete the 555.
  // The third must contribute nothing.
  expected.insert(expected.end(), b.begin(), b.begin() + 155);
  // The length is stored before the sum is taken because the checksum covers it. The checksum's
  // own word may still hold sample bytes at that point, since the sum skips it.
  put_be32(expected, kernel_offset_length, 555);
  put_be32(expected, kernel_offset_checksum, kernel_checksum(expected.data(), expected.size()));
  EXPECT_EQ(kernel, expected);
  EXPECT_FALSE(exists(path("kernel.bin.tmp." + std::to_string(getpid()))));
}

// A filler is passed here too, but with no size to reach, none of it may be appended and the
// kernel stays at 100 bytes.
TEST_F(kernel_stamp, without_a_size_stamps_the_program_alone) {
  const stamp_run run = stamp({path("program.bin"), path("kernel.bin"), mips_elf("filler.so", 300, 1)});
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::vector<uint8_t> kernel = read(path("kernel.bin"));
  ASSERT_EQ(kernel.size(), program_.size());
  EXPECT_EQ(get_be32(kernel, kernel_offset_length), program_.size());
  EXPECT_EQ(get_be32(kernel, kernel_offset_checksum), kernel_checksum(kernel.data(), kernel.size()));
}

TEST_F(kernel_stamp, reads_sizes_as_decimal_or_hex_never_octal) {
  const std::string filler = mips_elf("filler.so", 300, 1);
  // Read as octal, 0100 would be 64, less than the program itself. As decimal it equals the
  // program's size and needs no filler, while 0X190 is 400 and uses all 300 filler bytes.
  const std::pair<const char*, size_t> sizes[] = {{"0100", 100}, {"0x70", 112}, {"0X190", 400}};
  for (const auto& [text, bytes] : sizes) {
    const stamp_run run = stamp({path("program.bin"), path("kernel.bin"), "--size", text, filler});
    ASSERT_EQ(run.status, 0) << text << ": " << run.errors;
    EXPECT_EQ(read(path("kernel.bin")).size(), bytes) << text;
  }
}

// Whatever is built from the kernel (packing it takes a while) must not be
// redone when the kernel's bytes did not change.
TEST_F(kernel_stamp, leaves_an_unchanged_output_alone) {
  ASSERT_EQ(stamp({path("program.bin"), path("kernel.bin")}).status, 0);
  struct stat before, after;
  ASSERT_EQ(stat(path("kernel.bin").c_str(), &before), 0);
  ASSERT_EQ(stamp({path("program.bin"), path("kernel.bin")}).status, 0);
  ASSERT_EQ(stat(path("kernel.bin").c_str(), &after), 0);
  // A new file moved over the old one would normally show as another inode. Rewriting in place
  // keeps the inode but moves the modification time, so both are compared.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

// Each refusal names the file or the value at fault and the limit, exits 1
// and leaves no output behind.
TEST_F(kernel_stamp, refuses_bad_input_and_says_why) {
  std::vector<uint8_t> no_magic = program_;
  put_be32(no_magic, kernel_offset_magic, 0);
  write(path("no_magic.bin"), no_magic);
  write(path("empty.a"), {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'});
  std::vector<uint8_t> x86(64, 0);
  // This header describes a 64-bit little-endian file for machine 62, x86-64.
  const uint8_t x86_header[20] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 62, 0};
  std::copy(x86_header, x86_header + 20, x86.begin());
  write(path("x86.so"), x86);
  std::vector<uint8_t> little(64, 0);
  // The machine here is MIPS, stored low byte first, so byte order is the only ground for refusing
  // it.
  const uint8_t little_header[20] = {0x7f, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 8, 0};
  std::copy(little_header, little_header + 20, little.begin());
  write(path("mipsel.so"), little);
  const std::string filler = mips_elf("filler.so", 300, 1);
  const std::string program = path("program.bin");
  const std::string out = path("kernel.bin");

  struct refusal {
    std::vector<std::string> arguments;
    std::vector<std::string> said;
  };
  // 24772608 is 0x017a0000, the largest size accepted, and the first size case is one above it.
  // The bad fillers come with size 400 so that 300 filler bytes are really needed. The last case
  // spells the filler's path with "/./", which comparing paths as text would not recognise as the
  // same file.
  const refusal refusals[] = {
      {{path("no_magic.bin"), out}, {path("no_magic.bin"), "no test kernel header"}},
      {{path("missing.bin"), out}, {path("missing.bin"), "cannot open"}},
      {{program, out, "--size", "24772609", filler}, {"--size 24772609", "24772608"}},
      {{program, out, "--size", "50"}, {program, "100 bytes", "50 bytes"}},
      {{program, out, "--size", "1000", filler}, {"hold 300 bytes", "1000 bytes", "needs 900"}},
      {{program, out, "--size", "400", path("x86.so")}, {"filler " + path("x86.so"), "MIPS"}},
      {{program, out, "--size", "400", path("mipsel.so")}, {"filler " + path("mipsel.so"), "big-endian"}},
      {{program, out, "--size", "400", path("empty.a"), filler}, {"filler " + path("empty.a")}},
      {{program, out, "--size", "12ab"}, {"--size 12ab", "not a byte count"}},
      {{program, out, "--size", "-5"}, {"--size -5", "not a byte count"}},
      {{program, out, "--size"}, {"--size needs a byte count"}},
      {{program, out, "--size", " 400", filler}, {"--size  400", "not a byte count"}},
      {{program}, {"usage:"}},
      // The output named as one of the inputs would overwrite it.
      {{program, program}, {"OUTPUT " + program + ": is the same file as PROGRAM " + program}},
      {{program, dir_ + "/./filler.so", "--size", "400", filler},
       {"OUTPUT " + dir_ + "/./filler.so: is the same file as FILLER " + filler}},
  };
  // Taken before any run, because the last case names the filler itself as the output.
  const std::vector<uint8_t> filler_bytes = read(filler);
  for (const refusal& r : refusals) {
    const stamp_run run = stamp(r.arguments);
    std::string command;
    for (const std::string& a : r.arguments) command += " " + a;
    EXPECT_EQ(run.status, 1) << command;
    for (const std::string& part : r.said)
      EXPECT_NE(run.errors.find(part), std::string::npos) << command << "\nsaid: " << run.errors;
    // In the two cases where the output is an input, this path is not the one at risk. The
    // comparisons of program and filler below cover those.
    EXPECT_FALSE(exists(out)) << command;
    EXPECT_EQ(read(program), program_) << command;
    EXPECT_EQ(read(filler), filler_bytes) << command;
  }
}

}  // namespace
