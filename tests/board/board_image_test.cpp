// The firmware refuses every boot image file that is not one loadable segment
// of a 32-bit big-endian MIPS executable inside RAM, naming the file and the
// fault; each bad file is made here from a good one.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "board_test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

// One bad image: how to spoil the good file and what the firmware must say about it. The name
// serves both as the test's suffix and as the scratch file's name, so it has to be unique in the
// table and made of letters, digits and underscores.
struct refusal_case {
  const char* name;
  // Edits the good file's bytes in place and may also resize or replace them; beyond_small_ram
  // leaves them alone, as there the RAM size alone brings the refusal.
  std::function<void(bytes&)> damage;
  // The message without its leading path, which the test puts in front.
  const char* fault;
  // 0 keeps the default RAM size. With 0x40000, RAM ends at 0x80040000, below the segment at
  // 0x80060000, so even the undamaged file is refused.
  uint32_t ram_size;
};

class refused_image : public testing::TestWithParam<refusal_case> {};

TEST_P(refused_image, names_the_file_and_the_fault) {
  bytes file = board_test::read_file(board_test::program("halt"));
  // Fatal on purpose: the edits write at fixed offsets, up to byte 115 in two_loadable, and would
  // run past the end of an empty or short file.
  ASSERT_GT(file.size(), 0x1000u);
  GetParam().damage(file);
  const std::string path = board_test::scratch(std::string(GetParam().name) + ".elf");
  board_test::write_file(path, file);
  board::config settings;
  if (GetParam().ram_size) settings.ram_size = GetParam().ram_size;
  try {
    board::run(path, settings);
    // Records the failure without leaving the test, so the scratch file is still removed below.
    ADD_FAILURE() << "the firmware took the file";
  } catch (const board::image_error& error) {
    // The whole text is compared, so a change in wording, number format or path prefix fails here
    // too.
    EXPECT_EQ(std::string(error.what()), path + ": " + GetParam().fault);
  }
  std::remove(path.c_str());
}

// In the file the board-side build makes of halt.S: the program header at
// 52, the 16-byte segment at file offset 0x1000.
const refusal_case refusals[] = {
    {"not_elf", [](bytes& f) { f = bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}; }, "not an ELF file", 0},
    {"empty", [](bytes& f) { f.clear(); }, "not an ELF file", 0},
    {"truncated_header", [](bytes& f) { f.resize(40); },
     "truncated: 40 bytes, shorter than the 52-byte ELF header", 0},
    {"truncated_program_headers", [](bytes& f) { f.resize(60); },
     "truncated: program headers end at byte 84, the file has 60", 0},
    {"truncated_segment", [](bytes& f) { f.resize(0x1008); },
     "truncated: the segment ends at byte 4112, the file has 4104", 0},
    {"class_64", [](bytes& f) { f[4] = 2; }, "not a 32-bit ELF file (class 2)", 0},
    {"little_endian", [](bytes& f) { f[5] = 1; }, "not big-endian (data encoding 1)", 0},
    {"machine_x86", [](bytes& f) { board_test::put_be(f, 18, 3, 2); }, "not a MIPS file (machine 3)", 0},
    {"relocatable", [](bytes& f) { board_test::put_be(f, 16, 1, 2); }, "not an executable (type 1)", 0},
    {"no_loadable", [](bytes& f) { board_test::put_be(f, 52, 4, 4); }, "no loadable segment", 0},
    {"two_loadable",
     [](bytes& f) {
       // Repeats the 32-byte program header right behind itself, at bytes 84 to 115, well short of
       // the segment's bytes at 0x1000.
       std::copy(f.begin() + 52, f.begin() + 84, f.begin() + 84);
       // The header count, a 16-bit field; without raising it to 2 the copy would not count as a
       // program header.
       board_test::put_be(f, 44, 2, 2);
     },
     "2 loadable segments, expected one", 0},
    {"beyond_ram",
     [](bytes& f) {
       // The entry moves together with the segment and so stays inside it, which leaves the RAM
       // range as the only fault. 0x84000000 is the first address past the default 64 MiB.
       board_test::put_be(f, 24, 0x84000000, 4);  // entry
       board_test::put_be(f, 60, 0x84000000, 4);  // segment address
     },
     "segment at 0x84000000 of 16 bytes lies outside RAM (0x80000000 to 0x84000000)", 0},
    {"beyond_small_ram", [](bytes&) {},
     "segment at 0x80060000 of 16 bytes lies outside RAM (0x80000000 to 0x80040000)", 0x40000},
    {"mapped_segment",
     [](bytes& f) {
       // As a physical address this would lie in RAM, but the range is checked on kseg0 addresses,
       // so the unmapped form is refused.
       board_test::put_be(f, 24, 0x00060000, 4);
       board_test::put_be(f, 60, 0x00060000, 4);
     },
     "segment at 0x00060000 of 16 bytes lies outside RAM (0x80000000 to 0x84000000)", 0},
    {"entry_outside", [](bytes& f) { board_test::put_be(f, 24, 0x80061000, 4); },
     "entry point 0x80061000 lies outside the segment 0x80060000 to 0x80060010", 0},
    // The segment would fit; the file does not.
    {"larger_than_ram", [](bytes& f) { f.resize(0x62000); },
     "401408 bytes, larger than the board's RAM (397312 bytes)", 0x61000},
};

INSTANTIATE_TEST_SUITE_P(files, refused_image, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<refusal_case>& info) { return std::string(info.param.name); });

// Nothing creates this file, and the expected text ends in the system's usual wording for a file
// that does not exist.
TEST(refused_image, a_missing_file_is_named) {
  const std::string path = board_test::scratch("missing.elf");
  try {
    board::run(path, board::config{});
    ADD_FAILURE();
  } catch (const board::image_error& error) {
    EXPECT_EQ(std::string(error.what()), path + ": cannot open: No such file or directory");
  }
}

// One bad setting, applied to a default configuration. The message is the complete text, with no
// path in front, since the image is not at fault.
struct config_case {
  const char* name;
  std::function<void(board::config&)> set;
  const char* message;
};

class refused_config : public testing::TestWithParam<config_case> {};

TEST_P(refused_config, says_what_is_wrong) {
  board::config settings;
  GetParam().set(settings);
  try {
    // The image is the undamaged one, so only the settings can be refused; an image_error would
    // not be caught here and would fail the test.
    board::run(board_test::program("halt"), settings);
    ADD_FAILURE() << "the board took the configuration";
  } catch (const board::config_error& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
}

// The numbers rest on the 16-byte segment of halt and the default RAM of 0x4000000 bytes: loaded
// at 0x83fffffc, the segment would end at 0x8400000c, 12 bytes past RAM. Writable and progress
// ranges are given as start and end, a dump as start and length: 0x80000000 plus 0x4000001 gives
// the 0x84000001 in its message.
const config_case bad_configs[] = {
    {"unaligned_load", [](board::config& c) { c.load_address = 0x80100002; },
     "load address 0x80100002 is not word-aligned"},
    {"load_beyond_ram", [](board::config& c) { c.load_address = 0x83fffffc; },
     "load address 0x83fffffc: the segment of 16 bytes does not fit in RAM there"},
    {"load_physical", [](board::config& c) { c.load_address = 0x00060000; },
     "load address 0x00060000 is not a kseg0 or kseg1 address: the firmware enters the image where it "
     "loads it; physical 0x00060000 is 0x80060000 (cached) or 0xa0060000 (uncached)"},
    {"load_kseg2", [](board::config& c) { c.load_address = 0xc0060000; },
     "load address 0xc0060000 is not a kseg0 or kseg1 address: the firmware enters the image where it "
     "loads it"},
    {"ram_not_pages", [](board::config& c) { c.ram_size = 0x100001; },
     "RAM size 1048577 is not a multiple of 4096 between 4096 and 402653184"},
    {"ram_over_the_uart", [](board::config& c) { c.ram_size = 0x20000000; },
     "RAM size 536870912 is not a multiple of 4096 between 4096 and 402653184"},
    {"writable_beyond_ram", [](board::config& c) { c.writable = {{0x83ff0000, 0x84000004}}; },
     "writable range 0x83ff0000 to 0x84000004 reaches beyond RAM (67108864 bytes)"},
    {"dump_beyond_ram", [](board::config& c) { c.dumps = {{0x80000000, 0x4000001, "x"}}; },
     "dump 0x80000000 to 0x84000001 reaches beyond RAM (67108864 bytes)"},
    // Without a progress callback too: the range is the run's setting.
    {"progress_beyond_ram",
     [](board::config& c) {
       c.progress_range = {0x80000000, 0x90000000};
       // A nonzero total keeps the refusal for a total of 0, tested on its own below, out of this
       // case.
       c.progress_total = 1;
     },
     "progress range 0x80000000 to 0x90000000 reaches beyond RAM (67108864 bytes)"},
    {"progress_reversed",
     [](board::config& c) {
       c.progress_range = {0x80001000, 0x80000000};
       c.progress_total = 1;
     },
     "progress range 0x80001000 to 0x80000000 is not a range of RAM"},
    {"progress_total_zero", [](board::config& c) { c.progress_range = {0x80000000, 0x80001000}; },
     "progress range 0x80000000 to 0x80001000: a total of 0 bytes, not at least 1"},
    {"unaligned_handoff", [](board::config& c) { c.handoff_address = 0x80060001; },
     "hand-off address 0x80060001 is not word-aligned"},
    {"unaligned_stop_at", [](board::config& c) { c.stop_at = 0x80060002; },
     "stop-at address 0x80060002 is not word-aligned"},
};

INSTANTIATE_TEST_SUITE_P(settings, refused_config, testing::ValuesIn(bad_configs),
                         [](const testing::TestParamInfo<config_case>& info) { return std::string(info.param.name); });

}  // namespace
