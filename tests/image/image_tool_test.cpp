// make-boot-image from the outside: what it refuses and how it says so, what
// it leaves behind, the packed kernel's header, the layout it links and the
// boot image file it writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image_test_support.h"
#include "tools/elf_symbols.h"
#include "tools/kernel_packing.h"

namespace {

constexpr uint32_t max_kernel = 0x017a0000;
// The address the loader is linked at. Subtracting it from an address in the memory map gives the
// offset in the raw image. It lies exactly max_kernel above the load address: 0x80060000 +
// 0x017a0000 = 0x81800000.
constexpr uint32_t image_start = 0x81800000;

// A scratch area per test: kernels, outputs, and a TMPDIR of its own so that
// leftovers of the tool's private directory show.
struct scratch {
  // root must stay the first member: the other paths are built from it, and members are
  // initialised in the order they are declared.
  temp_directory root;
  std::string kernels = root.file("kernels");
  std::string out = root.file("out");
  std::string tmp = root.file("tmp");
  scratch() {
    mkdir(kernels.c_str(), 0700);
    mkdir(out.c_str(), 0700);
    mkdir(tmp.c_str(), 0700);
  }
  std::string kernel(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string path = kernels + "/" + name;
    write_file(path, bytes);
    return path;
  }
};

// The extra options go before the kernel, which is always the last argument. An option left
// without its value is therefore followed by the kernel's path.
std::vector<std::string> build_arguments(const scratch& s, const std::string& kernel,
                                         std::vector<std::string> extra = {}) {
  std::vector<std::string> arguments = {"--loader-objects", stand_in_loader_objects(),
                                        "-o", s.out + "/boot.elf", "--raw", s.out + "/boot.bin"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(kernel);
  return arguments;
}

void expect_mentions(const std::string& text, const std::vector<std::string>& fragments) {
  for (const std::string& fragment : fragments) {
    EXPECT_NE(text.find(fragment), std::string::npos) << "'" << fragment << "' missing in: " << text;
  }
}

uint32_t little_endian_word(const std::vector<uint8_t>& bytes, size_t at) {
  // Only the top byte needs the cast: the other three stay below 2^24 when shifted, but a top byte
  // of 0x80 or more would run into the sign bit of an int.
  return bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
         static_cast<uint32_t>(bytes.at(at + 3)) << 24;
}

// A refused build leaves an earlier output as it was, writes nothing else
// beside it and leaves nothing in TMPDIR.
void expect_nothing_written(const scratch& s) {
  EXPECT_EQ(read_file(s.out + "/boot.elf"), std::vector<uint8_t>({'o', 'l', 'd'}));
  EXPECT_EQ(directory_entries(s.out), std::vector<std::string>({"boot.elf"}));
  EXPECT_TRUE(directory_entries(s.tmp).empty());
}

struct refusal {
  const char* name;
  std::vector<std::string> options;
  std::vector<std::string> mentions;  // besides the kernel's path
};

TEST(MakeBootImage, RefusesBadKernelsAndSettingsNamingValueAndLimit) {
  const refusal cases[] = {
      {"missing", {}, {"cannot open the kernel", "No such file"}},
      {"empty", {}, {"empty (0 bytes)", "at least 1 byte"}},
      {"directory", {}, {"is a directory"}},
      {"one byte too many", {}, {"24772609 bytes", "24772608", "0x017a0000"}},
      {"lc 9", {"--lc", "9"}, {"lc 9", "limit of 8", "225"}},
      {"lp 5", {"--lp", "5"}, {"lp 5", "limit of 4", "225"}},
      {"pb 5", {"--pb", "5"}, {"pb 5", "limit of 4", "225"}},
      {"lc + lp past liblzma", {"--lc", "4", "--lp", "1"}, {"lc 4", "lp 1", "up to 4"}},
      {"dictionary too small", {"--dict-size", "4095"}, {"4095", "4096"}},
      {"dictionary too large", {"--dict-size", "0xffffffff"}, {"4294967295", "1610612736"}},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const scratch s;
    write_file(s.out + "/boot.elf", {'o', 'l', 'd'});
    std::string kernel = s.kernels + "/kernel.bin";
    const std::string name = c.name;
    if (name == "empty") {
      write_file(kernel, {});
    } else if (name == "directory") {
      mkdir(kernel.c_str(), 0700);
    } else if (name == "one byte too many") {
      write_file(kernel, {});
      ASSERT_EQ(truncate(kernel.c_str(), max_kernel + 1), 0);
    } else if (name != "missing") {
      write_file(kernel, random_bytes(1000, 1));
    }
    const command_result run = run_make_boot_image(build_arguments(s, kernel, c.options), s.tmp);
    EXPECT_EQ(run.status, 1) << run.err;
    expect_mentions(run.err, {kernel});
    expect_mentions(run.err, c.mentions);
    expect_nothing_written(s);
  }
}

TEST(MakeBootImage, RefusesMalformedOptions) {
  const std::vector<std::string> cases[] = {
      {"--lc", "one"}, {"--dict-size", "0x"}, {"--ram-size", "-5"}, {"--frobnicate"}, {"--lc"},
      {"--ram-size", "64m"},  // the suffixes are uppercase, as the board takes them
      // One past each limit: 2^32 + 1 cut to 32 bits would be lc 1; kseg0 reaches 512 MiB.
      {"--lc", "4294967297"}, {"--ram-size", "0x20000001"},
      {"--loader-objects", ","},  // only empty items
      {"--packed", "other.lzma"},  // and a kernel as well
      {"first.bin"},               // and a second kernel
      // An empty value is not "not given": no default takes its place.
      {"--packed", ""}, {"--raw", ""}, {"--loader-elf", ""}, {"--loader-objects", ""},
  };
  for (const auto& options : cases) {
    const scratch s;
    const command_result run = run_make_boot_image(
        build_arguments(s, s.kernel("k.bin", random_bytes(100, 2)), options), s.tmp);
    EXPECT_EQ(run.status, 2) << options[0];
    expect_mentions(run.err, {options[0], "usage:"});
    EXPECT_TRUE(directory_entries(s.out).empty());
  }
}

// A header as the loader reads it, then a few stream bytes.
std::vector<uint8_t> packed_file(uint8_t property, uint64_t unpacked, size_t length = 40) {
  std::vector<uint8_t> bytes = {property, 0x00, 0x00, 0x01, 0x00};
  for (int i = 0; i < 8; ++i) {
    bytes.push_back(static_cast<uint8_t>(unpacked >> (8 * i)));
  }
  const std::vector<uint8_t> stream = random_bytes(length, 12);
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  // The stream was made length bytes long, so header and stream together are too long and are cut
  // here. A length of 12 cuts into the header, dropping the last byte of the unpacked size.
  bytes.resize(length);
  return bytes;
}

TEST(MakeBootImage, CarriesAPackedKernelAsItIs) {
  const scratch s;
  // lc 8, lp 4, pb 4: beyond what liblzma packs, but the loader takes it.
  const std::vector<uint8_t> packed = packed_file(224, 1000, 77);
  const std::string path = s.kernel("widest.lzma", packed);
  const command_result run = run_make_boot_image(
      {"--loader-objects", stand_in_loader_objects(), "-o", s.out + "/boot.elf", "--raw",
       s.out + "/boot.bin", "--packed", path},
      s.tmp);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto map = parse_memory_map(run.out);
  const std::vector<uint8_t> raw = read_file(s.out + "/boot.bin");
  EXPECT_EQ(map.at("payload_end") - map.at("payload_start"), packed.size());
  // The raw image ends with the payload, so its last 77 bytes must be the packed file unchanged.
  EXPECT_TRUE(std::equal(packed.begin(), packed.end(), raw.end() - static_cast<long>(packed.size())));
  // The workspace is 7384 + (3072 << (lc + lp)) bytes: with 8 + 4 that is 7384 + 3072 * 4096 =
  // 12590296. It shows that the settings were taken from the packed file's header and not from the
  // defaults.
  EXPECT_EQ(map.at("workspace end") - map.at("stack_top"), 12590296u);

  // A packed kernel brings its settings in its own header, so a setting on the command line beside
  // it is a usage error, even a valid one such as lc 0.
  const command_result mixed = run_make_boot_image(
      {"--loader-objects", stand_in_loader_objects(), "-o", s.out + "/other.elf", "--lc", "0",
       "--packed", path},
      s.tmp);
  EXPECT_EQ(mixed.status, 2);
  expect_mentions(mixed.err, {"--packed", "header"});
}

TEST(MakeBootImage, RefusesPackedKernelsTheLoaderCouldNotBoot) {
  // 225 is one more than the largest property byte, 224. The good byte 0x5d is 93 = 3 + 9 * 0 + 45
  // * 2. An unpacked size of all one bits is how the format says that the size is unknown; it is
  // refused as a number above the limit.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> mentions;
  } cases[] = {
      {"no whole header", packed_file(0x5d, 100, 12), {"12 bytes", "13-byte header"}},
      {"property byte 225", packed_file(225, 100), {"property byte 225", "224"}},
      {"unpacked size 0", packed_file(0x5d, 0), {"unpacked size 0"}},
      {"one byte too many", packed_file(0x5d, max_kernel + 1), {"24772609", "24772608"}},
      {"size unknown", packed_file(0x5d, ~0ull), {"18446744073709551615", "24772608"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const scratch s;
    write_file(s.out + "/boot.elf", {'o', 'l', 'd'});
    const std::string path = s.kernel("bad.lzma", c.bytes);
    const command_result run = run_make_boot_image(
        {"--loader-objects", stand_in_loader_objects(), "-o", s.out + "/boot.elf", "--raw",
         s.out + "/boot.bin", "--packed", path},
        s.tmp);
    EXPECT_EQ(run.status, 1);
    expect_mentions(run.err, {path});
    expect_mentions(run.err, c.mentions);
    expect_nothing_written(s);
  }
}

TEST(MakeBootImage, TakesAKernelOfExactlyTheLargestSize) {
  const scratch s;
  // Compressible, so that the image still fits below the load range's end.
  std::vector<uint8_t> kernel(max_kernel);
  // One byte in every 4096 is set to the low eight bits of its block's number and the rest stay
  // zero, so the kernel packs to a small part of its size.
  for (size_t i = 0; i < kernel.size(); i += 4096) {
    kernel[i] = static_cast<uint8_t>(i >> 12);
  }
  const std::string path = s.kernel("largest.bin", kernel);
  const command_result run = run_make_boot_image(build_arguments(s, path), s.tmp);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto map = parse_memory_map(run.out);
  const std::vector<uint8_t> raw = read_file(s.out + "/boot.bin");
  const size_t header = map.at("payload_start") - image_start;
  // The defaults lc 1, lp 2 and pb 2 give a property byte of 109. The unpacked size follows at + 5
  // as a low and a high word, and the high one must be zero.
  EXPECT_EQ(raw.at(header), 1 + 9 * 2 + 45 * 2);
  EXPECT_EQ(little_endian_word(raw, header + 5), max_kernel);
  EXPECT_EQ(little_endian_word(raw, header + 9), 0u);
  EXPECT_TRUE(directory_entries(s.tmp).empty());
}

// Options for one run and the values they must lead to. The numbers are written out separately so
// that the defaults, with no options at all, are checked the same way.
struct settings_case {
  std::vector<std::string> options;
  uint32_t lc, lp, pb;
  uint32_t dict_size;
};

TEST(MakeBootImage, SettingsReachTheHeaderAndTheWorkspace) {
  // The last case joins option and value with an equals sign and leaves out the dictionary size,
  // which must then keep its default. The property bytes come to 109, 0, 184 and 81.
  const settings_case cases[] = {
      {{}, 1, 2, 2, 64u << 20},  // the defaults: strongest preset's dictionary
      {{"--lc", "0", "--lp", "0", "--pb", "0", "--dict-size", "4096"}, 0, 0, 0, 4096},
      {{"--lc", "4", "--lp", "0", "--pb", "4", "--dict-size", "0x100000"}, 4, 0, 4, 0x100000},
      {{"--lc=0", "--lp=4", "--pb=1"}, 0, 4, 1, 64u << 20},
  };
  const std::vector<uint8_t> kernel = random_bytes(3001, 3);
  for (const settings_case& c : cases) {
    const scratch s;
    const command_result run = run_make_boot_image(build_arguments(s, s.kernel("k.bin", kernel), c.options), s.tmp);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto map = parse_memory_map(run.out);
    const std::vector<uint8_t> raw = read_file(s.out + "/boot.bin");
    const size_t header = map.at("payload_start") - image_start;
    EXPECT_EQ(raw.at(header), c.lc + 9 * c.lp + 45 * c.pb);
    EXPECT_EQ(little_endian_word(raw, header + 1), c.dict_size);
    EXPECT_EQ(little_endian_word(raw, header + 5), kernel.size());
    EXPECT_EQ(little_endian_word(raw, header + 9), 0u);
    EXPECT_EQ(map.at("payload_end"), image_start + raw.size());
    // The size is worked out here independently of the tool. For the defaults it is 7384 + (3072
    // << 3) = 31960 bytes; pb and the dictionary size play no part in it.
    const uint64_t workspace = 7384 + (3072ull << (c.lc + c.lp));
    EXPECT_EQ(map.at("workspace end"), map.at("stack_top") + workspace);
    // RAM needed is a size and not an address: the distance from 0x80000000 to the end of the
    // workspace.
    EXPECT_EQ(map.at("RAM needed"), map.at("workspace end") - 0x80000000u);
  }
}

TEST(MakeBootImage, WorkspaceMustEndWithinRam) {
  const scratch s;
  const std::string kernel = s.kernel("k.bin", random_bytes(2000, 4));
  const command_result first = run_make_boot_image(build_arguments(s, kernel), s.tmp);
  ASSERT_EQ(first.status, 0) << first.err;
  const uint64_t needed = parse_memory_map(first.out).at("RAM needed");

  const command_result exact =
      run_make_boot_image(build_arguments(s, kernel, {"--ram-size", std::to_string(needed)}), s.tmp);
  EXPECT_EQ(exact.status, 0) << exact.err;
  // Read as the board reads its --ram-size: C notation, then K or M.
  for (const auto& [size, bytes] : {std::pair<const char*, const char*>{"64M", "67108864"}, {"040M", "33554432"}}) {
    const command_result sized = run_make_boot_image(build_arguments(s, kernel, {"--ram-size", size}), s.tmp);
    EXPECT_EQ(sized.status, 0) << sized.err;
    expect_mentions(sized.out, {std::string("bytes (of ") + bytes + ")"});
  }

  write_file(s.out + "/boot.elf", {'o', 'l', 'd'});
  remove((s.out + "/boot.bin").c_str());
  const command_result short_one = run_make_boot_image(
      build_arguments(s, kernel, {"--ram-size", std::to_string(needed - 1)}), s.tmp);
  EXPECT_EQ(short_one.status, 1);
  expect_mentions(short_one.err, {kernel, "past the end of RAM", std::to_string(needed) + " bytes",
                                  std::to_string(needed - 1), "lc 1 + lp 2"});
  expect_nothing_written(s);
}

TEST(MakeBootImage, RefusesAnImageWhoseLoadRangeWouldOverlapItsLinkRange) {
  const scratch s;
  write_file(s.out + "/boot.elf", {'o', 'l', 'd'});
  // Within the kernel limit, but it does not compress: with the loader's code
  // in front the image no longer ends below the load range's end.
  const std::string kernel = s.kernel("random.bin", random_bytes(max_kernel - 64, 5));
  const command_result run =
      run_make_boot_image(build_arguments(s, kernel, {"--dict-size", "4096"}), s.tmp);
  EXPECT_EQ(run.status, 1);
  expect_mentions(run.err, {kernel, "overlap", "24772608 bytes fit"});
  expect_nothing_written(s);
}

TEST(MakeBootImage, ImageEndIsPayloadEndRaisedToTheNextLine) {
  // payload_start depends on the loader's code alone; the packed size on the
  // kernel. Search small random kernels for the two ends that matter.
  const scratch s;
  const command_result probe =
      run_make_boot_image(build_arguments(s, s.kernel("probe.bin", random_bytes(500, 6))), s.tmp);
  ASSERT_EQ(probe.status, 0) << probe.err;
  const uint64_t payload_start = parse_memory_map(probe.out).at("payload_start");
  packing_settings packing;
  // The search predicts the tool's packed size, so these settings must equal those of the build
  // below: a dictionary of 4096 and defaults for the rest. Otherwise the payload would end
  // elsewhere.
  packing.dict_size = 4096;

  // The two extremes of rounding up to 32: remainder 0 adds nothing and remainder 1 adds the most,
  // 31.
  for (const uint32_t remainder : {0u, 1u}) {
    SCOPED_TRACE(remainder);
    std::vector<uint8_t> kernel;
    // The size also serves as the seed, so each try has different contents. The loop ends at the
    // first kernel that fits, and the assertion after it catches the case where none of the 200
    // sizes does.
    for (uint32_t size = 1000; size < 1200 && kernel.empty(); ++size) {
      const std::vector<uint8_t> candidate = random_bytes(size, size);
      if ((payload_start + pack_kernel("k", candidate, packing).size()) % 32 == remainder) {
        kernel = candidate;
      }
    }
    ASSERT_FALSE(kernel.empty());
    const command_result run = run_make_boot_image(
        build_arguments(s, s.kernel("k.bin", kernel), {"--dict-size", "4096"}), s.tmp);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto map = parse_memory_map(run.out);
    // Confirms the prediction on the real build before the rounding is judged by it.
    ASSERT_EQ(map.at("payload_end") % 32, remainder);
    EXPECT_EQ(map.at("image_end"), remainder == 0 ? map.at("payload_end") : map.at("payload_end") + 31);
    EXPECT_EQ(map.at("stack_top"), map.at("image_end") + 32 + 8192);
  }
}

// The image of this build: the real boot flow, console and decoder.
TEST(MakeBootImage, ReadelfReadsTheBootImageFileWithoutAWarning) {
  const scratch s;
  const std::string elf = s.out + "/boot.elf";
  const command_result run = run_make_boot_image(
      {"-o", elf, "--raw", s.out + "/boot.bin", s.kernel("k.bin", random_bytes(5000, 8))}, s.tmp);
  ASSERT_EQ(run.status, 0) << run.err;
  const uint32_t size = static_cast<uint32_t>(read_file(s.out + "/boot.bin").size());

  const command_result all = run_command({MIPS_READELF, "-a", elf});
  EXPECT_EQ(all.status, 0);
  // readelf writes its warnings to the error stream and can still exit with 0, so the status alone
  // would not show them.
  EXPECT_EQ(all.err, "");
  // Wide output keeps long symbol names from being cut, which the match on the end of the line
  // depends on.
  const command_result symbols = run_command({MIPS_READELF, "-s", "-W", elf});
  EXPECT_EQ(symbols.err, "");
  char size_text[16];
  char end_text[16];
  std::snprintf(size_text, sizeof size_text, "%08x", size);
  std::snprintf(end_text, sizeof end_text, "%08x", 0x80060000u + size);
  const struct {
    const char* name;
    std::string value;
    const char* section;
  } expected[] = {
      {"startup", "80060000", "1"},
      {"_binary_loader_bin_start", "80060000", "1"},
      {"_binary_loader_bin_end", end_text, "1"},
      {"_binary_loader_bin_size", size_text, "ABS"},
  };
  for (const auto& symbol : expected) {
    bool found = false;
    size_t at = 0;
    // Each pass takes the text between one newline and the next, so the very first line is
    // skipped. After the last newline next is npos, and substr then stops at the end of the text.
    while ((at = symbols.out.find('\n', at)) != std::string::npos) {
      const size_t next = symbols.out.find('\n', at + 1);
      const std::string line = symbols.out.substr(at + 1, next - at - 1);
      at = at + 1;
      // The name is the last column, so it is compared with the line's end. The length check comes
      // first because a shorter line would make the start position wrap around and compare throw.
      if (line.size() > std::string(symbol.name).size() &&
          line.compare(line.size() - std::string(symbol.name).size(), std::string::npos,
                       symbol.name) == 0) {
        found = true;
        expect_mentions(line, {symbol.value, std::string(" ") + symbol.section + " ", "GLOBAL"});
      }
    }
    EXPECT_TRUE(found) << symbol.name << " not listed:\n" << symbols.out;
  }
}

// Sections of the linked loader: name, address, size.
struct section {
  std::string name;
  uint32_t address;
  uint32_t size;
  uint32_t flags;
};

// Reads the section table straight from the ELF header: its offset at 32, the number of entries at
// 48 and the index of the name table at 50. In each 40-byte entry the name is at 0, flags at 8,
// address at 12, file offset at 16 and size at 20.
std::vector<section> sections_of(const std::vector<uint8_t>& elf) {
  const uint32_t table = big_endian_word(elf, 32);
  const uint32_t count = elf.at(48) << 8 | elf.at(49);
  const uint32_t names_index = elf.at(50) << 8 | elf.at(51);
  const uint32_t names = big_endian_word(elf, table + 40 * names_index + 16);
  std::vector<section> out;
  // Entry 0 is the empty one that every ELF section table starts with.
  for (uint32_t i = 1; i < count; ++i) {
    const uint32_t h = table + 40 * i;
    section s{std::string(reinterpret_cast<const char*>(&elf.at(names + big_endian_word(elf, h)))),
              big_endian_word(elf, h + 12), big_endian_word(elf, h + 20), big_endian_word(elf, h + 8)};
    out.push_back(s);
  }
  return out;
}

TEST(LoaderLink, CodeThenWordAlignedStringsThenThePayload) {
  const scratch s;
  const std::string linked = s.out + "/loader.elf";
  const command_result run = run_make_boot_image(
      {"-o", s.out + "/boot.elf", "--raw", s.out + "/boot.bin", "--loader-elf", linked,
       s.kernel("k.bin", random_bytes(4000, 9))},
      s.tmp);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<uint8_t> elf = read_file(linked);
  const std::vector<uint8_t> raw = read_file(s.out + "/boot.bin");
  const auto symbols = read_elf_symbols(linked, elf);

  // Only code, strings and payload take memory, in that order.
  constexpr uint32_t alloc = 2;
  std::vector<section> placed;
  for (const section& each : sections_of(elf)) {
    if (each.flags & alloc) {
      placed.push_back(each);
    }
  }
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0].name, ".text");
  EXPECT_EQ(placed[1].name, ".rodata");
  EXPECT_EQ(placed[2].name, ".payload");
  EXPECT_EQ(placed[0].address, image_start);
  EXPECT_EQ(symbols.at("startup"), image_start);
  const section strings = placed[1];
  EXPECT_EQ(strings.address, placed[0].address + placed[0].size);
  // Adding 3 and clearing the two low bits rounds up to a word: strings ending at 0x81800105 would
  // put the payload at 0x81800108.
  EXPECT_EQ(symbols.at("payload_start"), (strings.address + strings.size + 3) & ~3u);
  EXPECT_EQ(symbols.at("payload_end"), image_start + raw.size());

  // Every string starts on a word boundary; between them only zero bytes.
  const size_t first = strings.address - image_start;
  const size_t end = symbols.at("payload_start") - image_start;
  // The last string must be closed before the payload begins. The checked access also shows that
  // the unchecked reads in the loop stay within the image.
  ASSERT_EQ(raw.at(end - 1), 0);
  for (size_t at = first; at < end; ++at) {
    // A string starts at a nonzero byte that is first in the region or follows a zero. The offset
    // can stand in for the address, as image_start is itself a multiple of 4.
    if (raw[at] != 0 && (at == first || raw[at - 1] == 0)) {
      EXPECT_EQ(at % 4, 0u) << "a string starts at " << std::hex << at + image_start;
    }
  }
  // The messages are among them, each whole.
  for (const char* message : {"\n\nLarkspan kernel loader for MIPS32 boards\n",
                              "Decompressing kernel... ", "\nSystem halted!\n",
                              "Starting kernel at %08x...\n\n"}) {
    const std::string region(raw.begin() + static_cast<long>(first), raw.begin() + static_cast<long>(end));
    // The closing NUL is part of the search, so a message that runs on into further text does not
    // count as found.
    const size_t found = region.find(std::string(message) + '\0');
    EXPECT_NE(found, std::string::npos) << message;
  }
}

struct stray_section {
  const char* name;
  const char* assembly;  // defines boot_main, which keeps the section alive
  const char* message;
};

TEST(LoaderLink, RefusesWritableDataAndAnyOtherSection) {
  // Each case defines the symbol word in a different kind of section, together with the part of
  // the refusal that names the reason. The strings case is refused for its alignment alone: its
  // section holds strings, but aligned to 1 byte.
  const stray_section cases[] = {
      {".data", ".data\nword: .word 5\n", "writable data"},
      {".bss", ".bss\nword: .space 4\n", "writable data"},
      {".sdata", ".section .sdata,\"aw\"\nword: .word 5\n", "writable data"},
      {".sbss", ".section .sbss,\"aw\",@nobits\nword: .space 4\n", "writable data"},
      {"COMMON", ".comm word,4,4\n", "writable data"},
      {".rodata table", ".section .rodata\nword: .word 1, 2, 3\n", "other than code, strings"},
      {"byte-aligned strings", ".section .rodata.str1.1,\"aMS\",@progbits,1\nword: .asciz \"text\"\n",
       "strings not aligned to 4 bytes"},
      {"unnamed section", ".section .extra,\"a\"\nword: .word 1\n", "other than code, strings"},
  };
  for (const stray_section& c : cases) {
    SCOPED_TRACE(c.name);
    const scratch s;
    const std::string source = s.kernels + "/stray.s";
    const std::string object = s.kernels + "/stray.o";
    // The shared tail switches back to .text, as the case's own directives left another section
    // current. Loading the address of word is the reference that keeps its section in the link.
    const std::string text = std::string(c.assembly) +
                             ".text\n.globl boot_main\nboot_main: la $8, word\nb boot_main\nnop\n";
    write_file(source, std::vector<uint8_t>(text.begin(), text.end()));
    // -EB makes the object big-endian like the rest of the image. -G0 sets the small-data limit to
    // zero, so a 4-byte word lands in .sdata or .sbss only where the case names that section.
    const command_result assembled = run_command({MIPS_AS, "-EB", "-march=mips32r2", "-mno-shared",
                                                  "-msoft-float", "-G0", "-o", object, source});
    // Without an object the build would fail as well, but not for the reason under test.
    ASSERT_EQ(assembled.status, 0) << assembled.err;

    write_file(s.out + "/boot.elf", {'o', 'l', 'd'});
    const command_result run = run_make_boot_image(
        {"--loader-objects", std::string(STARTUP_OBJECT) + "," + object, "-o", s.out + "/boot.elf",
         "--raw", s.out + "/boot.bin", s.kernel("k.bin", random_bytes(100, 10))},
        s.tmp);
    EXPECT_EQ(run.status, 1);
    // Only the reason is looked for here, not the kernel's path, since the fault lies in the
    // loader's objects.
    expect_mentions(run.err, {c.message});
    expect_nothing_written(s);
  }
}

}  // namespace
