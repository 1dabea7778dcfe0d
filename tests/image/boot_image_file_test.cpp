// The boot image file around a raw image of the worked example's size
// (5,030,326 bytes), as binutils wraps it, checked field by field against the
// layout tables, and the check that guards the tool against a stray byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image_test_support.h"
#include "tools/boot_image_file.h"
#include "tools/tool_error.h"

namespace {

// The size is 2 past a multiple of 4, so the file needs padding after the raw image and the tests
// can see it.
constexpr uint32_t example_size = 5030326;  // 0x4cc1b6

uint16_t big_endian_half(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint16_t>(bytes.at(offset) << 8 | bytes.at(offset + 1));
}

// Each offset is the end of the part before it, raised to a multiple of 4 for .symtab and the
// section headers. The image ends at 0x1000 + 0x4cc1b6 = 0x4cd1b6, so .symtab starts at 0x4cd1b8.
// Its six 16-byte symbols end at 0x4cd218, 81 bytes of names at 0x4cd269 and 33 more at 0x4cd28a,
// raised to 0x4cd28c. Five 40-byte headers then end at 5034836.
TEST(BootImageFile, OffsetsOfTheWorkedExample) {
  const boot_image_offsets at = boot_image_offsets_for(example_size);
  EXPECT_EQ(at.symtab, 0x4cd1b8u);
  EXPECT_EQ(at.strtab, 0x4cd218u);
  EXPECT_EQ(at.shstrtab, 0x4cd269u);
  EXPECT_EQ(at.section_headers, 0x4cd28cu);
  EXPECT_EQ(at.file_size, 5034836u);
}

// The five-megabyte image is wrapped once for the whole suite and shared through static pointers.
// Tests must only read it; the one that alters bytes works on copies.
class WrappedExample : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    raw_ = new std::vector<uint8_t>(random_bytes(example_size, 7));
    const temp_directory work;
    file_ = new std::vector<uint8_t>(wrap_raw_image(*raw_, work.path()));
  }
  static void TearDownTestSuite() {
    delete raw_;
    delete file_;
  }
  static std::vector<uint8_t>* raw_;
  static std::vector<uint8_t>* file_;
};
std::vector<uint8_t>* WrappedExample::raw_ = nullptr;
std::vector<uint8_t>* WrappedExample::file_ = nullptr;

TEST_F(WrappedExample, HeadersAreTheTablesValues) {
  const std::vector<uint8_t>& f = *file_;
  // The size is asserted first because the reads through f[at] below are not bounds-checked.
  ASSERT_EQ(f.size(), 5034836u);
  const uint8_t identification[16] = {0x7f, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(f.data(), identification, 16), 0);
  const struct {
    uint32_t offset;
    uint32_t bytes;
    uint32_t value;
    const char* field;
  } fields[] = {
      {16, 2, 2, "type"},           {18, 2, 8, "machine"},
      {20, 4, 1, "version"},        {24, 4, 0x80060000, "entry"},
      {28, 4, 52, "phoff"},         {32, 4, 0x4cd28c, "shoff"},
      {36, 4, 0, "flags"},          {40, 2, 52, "ehsize"},
      {42, 2, 32, "phentsize"},     {44, 2, 1, "phnum"},
      {46, 2, 40, "shentsize"},     {48, 2, 5, "shnum"},
      {50, 2, 4, "shstrndx"},       {52, 4, 1, "p_type"},
      {56, 4, 0x1000, "p_offset"},  {60, 4, 0x80060000, "p_vaddr"},
      {64, 4, 0x80060000, "p_paddr"}, {68, 4, example_size, "p_filesz"},
      {72, 4, example_size, "p_memsz"}, {76, 4, 5, "p_flags"},
      {80, 4, 0x1000, "p_align"},
  };
  for (const auto& field : fields) {
    const uint32_t actual = field.bytes == 2 ? big_endian_half(f, field.offset)
                                             : big_endian_word(f, field.offset);
    EXPECT_EQ(actual, field.value) << field.field;
  }
  // The ELF header takes 52 bytes and the one program header 32, so the gap starts at 84 = 0x54.
  // ASSERT stops at the first bad byte instead of reporting thousands.
  for (uint32_t at = 0x54; at < 0x1000; ++at) {
    ASSERT_EQ(f[at], 0) << "gap byte at " << at;
  }
  EXPECT_TRUE(std::equal(raw_->begin(), raw_->end(), f.begin() + 0x1000));
}

TEST_F(WrappedExample, SectionsSymbolsAndNames) {
  const std::vector<uint8_t>& f = *file_;
  ASSERT_EQ(f.size(), 5034836u);
  // Each row holds a header's ten words in file order, starting with the name's offset in
  // .shstrtab: 27 is .text. In the .symtab row, 3 is the index of its string table and 2 the first
  // symbol that is not local.
  const uint32_t sections[5][10] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {27, 1, 6, 0x80060000, 0x1000, example_size, 0, 0, 1, 0},
      {1, 2, 0, 0, 0x4cd1b8, 96, 3, 2, 4, 16},
      {9, 3, 0, 0, 0x4cd218, 81, 0, 0, 1, 0},
      {17, 3, 0, 0, 0x4cd269, 33, 0, 0, 1, 0},
  };
  for (uint32_t index = 0; index < 5; ++index) {
    for (uint32_t field = 0; field < 10; ++field) {
      EXPECT_EQ(big_endian_word(f, 0x4cd28c + 40 * index + 4 * field), sections[index][field])
          << "section " << index << " field " << field;
    }
  }
  // Info 0x10 is a global symbol without a type, 0x03 the local section symbol. Section 0xfff1
  // marks the size as absolute, as it is a number and not an address. The end is 0x80060000 +
  // 0x4cc1b6 = 0x8052c1b6.
  const struct {
    uint32_t name;
    uint32_t value;
    uint8_t info;
    uint16_t section;
  } symbols[6] = {
      {0, 0, 0, 0},
      {0, 0x80060000, 0x03, 1},
      {1, 0x80060000, 0x10, 1},             // startup
      {9, example_size, 0x10, 0xfff1},      // _binary_loader_bin_size
      {33, 0x80060000, 0x10, 1},            // _binary_loader_bin_start
      {58, 0x8052c1b6, 0x10, 1},            // _binary_loader_bin_end
  };
  for (uint32_t index = 0; index < 6; ++index) {
    const uint32_t at = 0x4cd1b8 + 16 * index;
    EXPECT_EQ(big_endian_word(f, at), symbols[index].name) << "symbol " << index;
    EXPECT_EQ(big_endian_word(f, at + 4), symbols[index].value) << "symbol " << index;
    EXPECT_EQ(big_endian_word(f, at + 8), 0u) << "symbol " << index;
    EXPECT_EQ(f[at + 12], symbols[index].info) << "symbol " << index;
    EXPECT_EQ(f[at + 13], 0) << "symbol " << index;
    EXPECT_EQ(big_endian_half(f, at + 14), symbols[index].section) << "symbol " << index;
  }
  const std::string strtab(f.begin() + 0x4cd218, f.begin() + 0x4cd218 + 81);
  EXPECT_EQ(strtab, std::string("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0"
                                "_binary_loader_bin_end\0", 81));
  const std::string shstrtab(f.begin() + 0x4cd269, f.begin() + 0x4cd269 + 33);
  EXPECT_EQ(shstrtab, std::string("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33));
  // The gaps before .symtab and before the section headers are zero bytes.
  for (uint32_t at : {0x4cd1b6u, 0x4cd1b7u, 0x4cd28au, 0x4cd28bu}) {
    EXPECT_EQ(f[at], 0) << "gap byte at " << at;
  }
}

TEST_F(WrappedExample, AnyStrayByteIsRefusedWithItsOffset) {
  // The size symbol is entry 3 and its value starts 4 bytes in, so + 7 is the value's last byte,
  // the lowest in big-endian order.
  const size_t offsets[] = {36 /* e_flags */, 0x54 /* gap */, 0x1000 + example_size - 1,
                            0x4cd1b8 + 16 * 3 + 7 /* _binary_loader_bin_size */,
                            5034836 - 1 /* last section header byte */};
  for (size_t offset : offsets) {
    std::vector<uint8_t> changed = *file_;
    // Flipping one bit changes the byte whatever it held, so each copy differs from the wrapped
    // file in exactly one place.
    changed[offset] ^= 0x01;
    try {
      check_boot_image("changed.elf", changed, *raw_);
      ADD_FAILURE() << "a change at " << offset << " passed";
    } catch (const tool_error& error) {
      char expected[32];
      std::snprintf(expected, sizeof expected, "offset 0x%zx", offset);
      EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("changed.elf"), std::string::npos);
    }
  }
  std::vector<uint8_t> longer = *file_;
  // All the original bytes still match and the extra one is zero like the padding, so only the
  // length can give it away.
  longer.push_back(0);
  EXPECT_THROW(check_boot_image("longer.elf", longer, *raw_), tool_error);
}

}  // namespace
