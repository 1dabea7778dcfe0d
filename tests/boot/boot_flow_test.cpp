// Whole boots on the emulated board: the real loader, linked around a packed
// kernel, from the firmware's jump to the kernel or to a halt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"
#include "tests/board/firmware_expectations.h"
#include "tests/boot/boot_console.h"
#include "tests/image/image_test_support.h"
#include "tests/lzma/test_encoder.h"
#include "tools/elf_symbols.h"

namespace {

// The firmware enters the loader here, and the kernel is later unpacked to the same address.
constexpr uint32_t kernel_address = 0x80060000;
// The address the loader is linked for, and so the upper limit for the unpacked kernel.
constexpr uint32_t image_start = 0x81800000;
// Size of a cache line in bytes. It is used as a mask, so it has to be a power of two.
constexpr uint32_t line = 32;

using boot_console::banner;
using boot_console::data_error;
using boot_console::properties_refused;
using boot_console::started;

// The files of one built image and the addresses the tests need from it, as run addresses and not
// file offsets. The workspace begins at stack_top, so the difference to workspace_end is its size.
struct built_image {
  std::string elf;
  std::string raw;
  uint32_t payload_start;
  uint32_t image_end;
  uint32_t stack_top;
  uint32_t workspace_end;
  // The instruction after start-up's branch-and-link, at its link address.
  uint32_t startup_return_point;
};

// Builds images with the real tool into a temporary directory. File names come from the name
// passed to build, so two images in one test need different names.
class boot_flow : public testing::Test {
 protected:
  temp_directory work;

  built_image build(const std::string& name, std::vector<std::string> arguments) {
    built_image image;
    image.elf = work.file(name + ".elf");
    image.raw = work.file(name + ".bin");
    const std::string linked = work.file(name + "-linked.elf");
    // The caller's arguments choose the input and these add the outputs. The linked loader is kept
    // as well because its symbols are read below.
    arguments.insert(arguments.end(), {"-o", image.elf, "--raw", image.raw, "--loader-elf", linked});
    const command_result made = run_make_boot_image(arguments);
    // The function returns a value, so a fatal assertion cannot be used here and a failed build is
    // only recorded.
    EXPECT_EQ(made.status, 0) << made.err;
    // The addresses come from the map the tool prints, so tests follow the layout when the
    // loader's size changes.
    const auto map = parse_memory_map(made.out);
    image.payload_start = static_cast<uint32_t>(map.at("payload_start"));
    image.image_end = static_cast<uint32_t>(map.at("image_end"));
    image.stack_top = static_cast<uint32_t>(map.at("stack_top"));
    image.workspace_end = static_cast<uint32_t>(map.at("workspace end"));
    image.startup_return_point =
        symbol_value(linked, read_elf_symbols(linked, read_file(linked)), "here_at_run_time");
    return image;
  }

  built_image build_from_kernel(const std::string& name, const std::string& kernel) {
    return build(name, {kernel});
  }

  built_image build_from_packed(const std::string& name, const std::vector<uint8_t>& packed) {
    const std::string path = work.file(name + ".lzma");
    write_file(path, packed);
    // The stream goes in as it is, which lets tests boot broken streams and ones the usual packer
    // would not produce.
    return build(name, {"--packed", path});
  }

  // The packed kernel as the image carries it.
  static std::vector<uint8_t> payload_of(const built_image& image) {
    const std::vector<uint8_t> raw = read_file(image.raw);
    // The raw file begins with the byte for image_start, so an address becomes a file offset by
    // subtracting that. The payload runs to the end of the file.
    return {raw.begin() + (image.payload_start - image_start), raw.end()};
  }

};

// A board as strict as the loader's memory map: stores only into the kernel
// range, the link range, the zeroed data, the stack and the workspace; RAM
// that is not zero; a UART that is busy after each byte.
board::config strict_board(const built_image& image, uint32_t unpacked_size) {
  board::config settings;
  // A loader that sends without waiting for the UART would be noticed with a line that stays busy.
  settings.uart_busy_polls = 3;
  settings.fill = {0xa5, 0x5a, 0xc3, 0x3c};
  // The end of each range is exclusive. The first covers exactly the unpacked size, so for a
  // kernel below the largest size even one byte too many lies outside both ranges.
  settings.writable = {{kernel_address, kernel_address + unpacked_size},
                       {image_start, image.workspace_end}};
  return settings;
}

// A header for size bytes and the encoder's stream behind it.
std::vector<uint8_t> packed_from(lzma_test::test_encoder& stream, uint8_t property, uint64_t size) {
  // The size is written to the header without comparing it to the stream, so a test can announce
  // more bytes than the stream yields. The property byte must match the settings the encoder was
  // made with.
  std::vector<uint8_t> packed = lzma_test::make_header(property, 1 << 16, size);
  const std::vector<uint8_t> body = stream.finish();
  packed.insert(packed.end(), body.begin(), body.end());
  return packed;
}

// Events after start-up's own: start-up ends its cache loop with the only sync.
std::vector<board::event> after_startup(const board::run_result& result) {
  // With a hand-off, the list is cut there so that the kernel's own events do not count as the
  // loader's. A count of zero means there was none, and all events are taken.
  const auto end = result.events.begin() + static_cast<long>(result.handoff_events ? result.handoff_events : result.events.size());
  const auto sync = std::find_if(result.events.begin(), end,
                                 [](const board::event& e) { return e.kind == board::event_kind::sync; });
  EXPECT_NE(sync, end) << "start-up issued no sync";
  // Without a sync the result is empty, but the expectation above has already failed the test.
  return {sync == end ? end : sync + 1, end};
}

// One data-then-instruction pair per line from the kernel's first line through
// the line of its last byte, and nothing else.
void expect_kernel_write_back(const board::run_result& result, uint32_t size) {
  const std::vector<board::event> events = after_startup(result);
  // The last byte's address is rounded down to its line. For size 1000 the last byte is at
  // 0x800603e7 and its line at 0x800603e0, which makes 32 lines and 64 events. Size must not be
  // zero.
  const uint32_t last_line = (kernel_address + size - 1) & ~(line - 1);
  const uint32_t lines = (last_line - kernel_address) / line + 1;
  // This has to be fatal, because the loop indexes the events without checking their number.
  ASSERT_EQ(events.size(), 2u * lines);
  for (uint32_t index = 0; index < lines; ++index) {
    const board::event& data = events[2 * index];
    const board::event& instruction = events[2 * index + 1];
    const uint32_t address = kernel_address + index * line;
    ASSERT_EQ(data.kind, board::event_kind::cache) << "line " << index;
    // Operation 0x15 writes a data cache line back and drops it, and 0x10 drops the instruction
    // cache line. In the other order, an instruction fetch in between could load old memory again.
    ASSERT_EQ(data.op, 0x15u) << "line " << index;
    ASSERT_EQ(data.address, address);
    ASSERT_EQ(instruction.kind, board::event_kind::cache) << "line " << index;
    ASSERT_EQ(instruction.op, 0x10u) << "line " << index;
    ASSERT_EQ(instruction.address, address);
  }
}

void expect_nothing_after_startup(const board::run_result& result) {
  // A loader that halts must stop without cache work or coprocessor 0 writes for a kernel it will
  // not start.
  EXPECT_TRUE(after_startup(result).empty());
}

bool writes_into(const board::run_result& result, uint32_t start, uint32_t end) {
  // Ranges include their start but not their end, so a written range ending exactly at start does
  // not count as an overlap.
  return std::any_of(result.written.begin(), result.written.end(),
                     [&](const board::address_range& r) { return r.start < end && start < r.end; });
}

// What start-up hands on and boot_main must keep: the firmware's words and
// registers, the stack pointer, coprocessor 0 as start-up set it.
void expect_kernel_entry_state(const board::run_result& result, const built_image& image,
                               const board::config& settings) {
  // Without a hand-off there is no entry state worth comparing, so the checks stop here.
  ASSERT_TRUE(result.handed_off);
  const board::cpu_state& entry = result.handoff_state;
  EXPECT_EQ(entry.pc, kernel_address);
  // The test kernel prints this same value as its sp, so the expected kernel line is built from it
  // too.
  EXPECT_EQ(entry.gpr[29], image.stack_top - 16);
  // ra as start-up's branch-and-link left it: its run address at the load address.
  EXPECT_EQ(entry.gpr[31], image.startup_return_point - image_start + kernel_address);
  firmware_expectations::expect_firmware_registers(entry, settings);
  firmware_expectations::expect_startup_cp0(entry, result.firmware_cp0.status, result.firmware_cp0.config);
  // Start-up's seven writes are the only ones.
  const auto cp0_writes = std::count_if(result.events.begin(),
                                        result.events.begin() + static_cast<long>(result.handoff_events),
                                        [](const board::event& e) { return e.kind == board::event_kind::cp0_write; });
  EXPECT_EQ(cp0_writes, 7);
}

std::string kernel_line(const board::config& settings, uint32_t stack_pointer) {
  // The finished line takes 84 characters and a terminating zero, so it fits without being cut.
  char text[160];
  std::snprintf(text, sizeof text,
                "test kernel: a0=%08x a1=%08x a2=%08x a3=%08x sp=%08x kernel ok\r\n",
                settings.arguments[0], settings.arguments[1], settings.arguments[2],
                settings.arguments[3], stack_pointer);
  return text;
}

// The full check of a successful boot: console, entry state, cache write-back, unpacked bytes and
// the kernel's own output. The path must name the kernel the image was built from.
void boot_and_check_kernel(const built_image& image, const std::string& kernel_path) {
  const std::vector<uint8_t> kernel = read_file(kernel_path);
  const auto size = static_cast<uint32_t>(kernel.size());
  board::config settings = strict_board(image, size);
  // Four different words, so registers that were swapped or overwritten on the way cannot go
  // unnoticed.
  settings.arguments = {0x00000001u, 0xfffffffeu, 0x80001234u, 0x0badf00du};
  // The board goes on past the hand-off, so the run ends at the kernel's halt and not at the
  // hand-off.
  settings.run_kernel = true;

  const board::run_result result = board::run(image.elf, settings);
  ASSERT_EQ(result.end, board::end_kind::halt) << result.fault;
  EXPECT_EQ(result.console, started);
  expect_kernel_entry_state(result, image, settings);
  expect_kernel_write_back(result, size);
  // The vectors are compared inside EXPECT_TRUE so that a mismatch does not print megabytes of
  // bytes.
  EXPECT_TRUE(result.read(kernel_address, size) == kernel) << "the unpacked kernel differs";
  EXPECT_EQ(result.kernel_console, kernel_line(settings, image.stack_top - 16));
  std::printf("[ boot ] %s: %u bytes, %llu instructions to the hand-off (%.1f per byte)\n",
              kernel_path.c_str(), size, static_cast<unsigned long long>(result.handoff_instructions),
              static_cast<double>(result.handoff_instructions) / size);
}


// The loader's console when the image's property byte is patched.
board::run_result boot_with_property_byte(const built_image& image, uint8_t property) {
  std::vector<uint8_t> elf = read_file(image.elf);
  // The segment starts at file offset 0x1000 and holds the raw image.
  elf.at(0x1000 + (image.payload_start - image_start)) = property;
  // The patch goes into a copy, so the caller can use the same image again with another value.
  const std::string patched = image.elf + ".patched";
  write_file(patched, elf);
  // No kernel should be unpacked, so only a single byte of its range is left writable.
  return board::run(patched, strict_board(image, 1));
}

}  // namespace

TEST_F(boot_flow, test_kernel_is_unpacked_and_started_with_the_firmware_state) {
  const built_image image = build_from_kernel("small", TEST_KERNEL_DIR "/test-kernel.bin");
  boot_and_check_kernel(image, TEST_KERNEL_DIR "/test-kernel.bin");
}

TEST_F(boot_flow, large_kernel_boots_the_same_way) {
  const built_image image = build_from_kernel("large", TEST_KERNEL_DIR "/test-kernel-16m.bin");
  boot_and_check_kernel(image, TEST_KERNEL_DIR "/test-kernel-16m.bin");
}

TEST_F(boot_flow, largest_kernel_ends_directly_below_the_loader) {
  const std::string kernel = TEST_KERNEL_DIR "/test-kernel-max.bin";
  // Makes sure the kernel fills the whole gap, with its last byte at 0x817fffff. A smaller kernel
  // would boot without testing the boundary.
  ASSERT_EQ(read_file(kernel).size(), image_start - kernel_address);
  const built_image image = build_from_kernel("largest", kernel);
  boot_and_check_kernel(image, kernel);
}

TEST_F(boot_flow, refused_property_byte_halts_before_decoding) {
  const built_image image = build_from_kernel("small", TEST_KERNEL_DIR "/test-kernel.bin");
  const uint32_t kernel_size = static_cast<uint32_t>(read_file(TEST_KERNEL_DIR "/test-kernel.bin").size());
  // The largest valid property byte is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first one to
  // refuse and 255 the last a byte can hold.
  for (const uint8_t property : {uint8_t{225}, uint8_t{255}}) {
    SCOPED_TRACE(static_cast<int>(property));
    const board::run_result result = boot_with_property_byte(image, property);
    ASSERT_EQ(result.end, board::end_kind::halt) << result.fault;
    EXPECT_FALSE(result.handed_off);
    EXPECT_EQ(result.console, properties_refused);
    // The refusal has to come before the first byte is unpacked, not after a failed attempt.
    EXPECT_FALSE(writes_into(result, kernel_address, kernel_address + kernel_size));
    expect_nothing_after_startup(result);
  }
}

TEST_F(boot_flow, largest_accepted_property_byte_boots) {
  // Property byte 224: lc 8, lp 4, pb 4, the largest workspace there is.
  // liblzma packs lc + lp up to 4 only, so the stream comes from the test
  // encoder: literals, a match and both kinds of repeat.
  lzma_test::test_encoder stream(8, 4, 4);
  // These are 39 bytes. Distances are given one less than the step back, so the 38 below reaches
  // the first of them, and copying 200 bytes from there reads on into bytes the match itself has
  // produced.
  stream.literals("Larkspan test payload, lc 8 lp 4 pb 4. ");
  stream.match(38, 200);  // from the first byte on
  stream.short_repeat();
  stream.literals("tail");
  stream.long_repeat(1, 50);
  // The encoder's own record of the unpacked bytes supplies both the size for the header and the
  // expected memory.
  const std::vector<uint8_t> unpacked = stream.unpacked();
  const std::vector<uint8_t> packed = packed_from(stream, 224, unpacked.size());
  const built_image image = build_from_packed("widest", packed);
  // LZMA needs 1846 + (768 << (lc + lp)) probabilities. With lc + lp = 12 that is 3147574, at four
  // bytes each.
  EXPECT_EQ(image.workspace_end - image.stack_top, 12590296u);

  const auto size = static_cast<uint32_t>(unpacked.size());
  const board::run_result result = board::run(image.elf, strict_board(image, size));
  // The payload is text and not code, so the run stops at the hand-off instead of executing it.
  ASSERT_EQ(result.end, board::end_kind::handoff) << result.fault << result.console;
  EXPECT_EQ(result.console, started);
  EXPECT_TRUE(result.read(kernel_address, size) == unpacked);
  expect_kernel_write_back(result, size);
}

TEST_F(boot_flow, stream_cut_short_is_a_data_error) {
  const built_image whole = build_from_kernel("whole", TEST_KERNEL_DIR "/test-kernel.bin");
  std::vector<uint8_t> half = payload_of(whole);
  half.resize(half.size() / 2);
  // The test encoder's stream is exactly as long as a decoder needs (liblzma's
  // may end in a byte no decoder reads), so without its last byte the bytes
  // after payload_end in the image would have to stand in for it.
  lzma_test::test_encoder stream(1, 2, 2);
  stream.literals("hello");
  std::vector<uint8_t> last_byte_missing = packed_from(stream, lzma_test::property_byte(1, 2, 2), 5);
  last_byte_missing.pop_back();
  const struct {
    const char* name;
    const std::vector<uint8_t>& packed;
    uint32_t size;
  } cuts[] = {
      {"half", half, static_cast<uint32_t>(read_file(TEST_KERNEL_DIR "/test-kernel.bin").size())},
      {"last-byte-missing", last_byte_missing, 5},
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.name);
    const built_image image = build_from_packed(cut.name, cut.packed);

    const board::run_result result = board::run(image.elf, strict_board(image, cut.size));
    ASSERT_EQ(result.end, board::end_kind::halt) << result.fault;
    EXPECT_FALSE(result.handed_off);
    EXPECT_EQ(result.console, data_error);
    expect_nothing_after_startup(result);
  }
}

TEST_F(boot_flow, copy_from_before_the_first_byte_is_a_data_error) {
  lzma_test::test_encoder stream(1, 2, 2);
  stream.literals("abcdefgh");
  stream.match(8, 3);  // nine bytes back, one more than there are
  // The header announces 100 bytes, so decoding is not yet finished after the eight literals and
  // the bad match is reached.
  const std::vector<uint8_t> packed = packed_from(stream, lzma_test::property_byte(1, 2, 2), 100);
  const built_image image = build_from_packed("too-far", packed);

  const board::run_result result = board::run(image.elf, strict_board(image, 100));
  ASSERT_EQ(result.end, board::end_kind::halt) << result.fault;
  EXPECT_EQ(result.console, data_error);
  // Output from before the error stays in memory: a failed boot does not clear it.
  EXPECT_EQ(result.read(kernel_address, 8), std::vector<uint8_t>({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}));
  expect_nothing_after_startup(result);
}

TEST_F(boot_flow, end_marker_before_the_header_size_still_writes_back_the_whole_size) {
  lzma_test::test_encoder stream(1, 2, 2);
  stream.literals("hello");
  stream.end_marker();
  // The header claims 1000 bytes while the stream ends after five. The end marker makes this a
  // successful boot, not a data error.
  const std::vector<uint8_t> packed = packed_from(stream, lzma_test::property_byte(1, 2, 2), 1000);
  const built_image image = build_from_packed("hello", packed);

  const board::run_result result = board::run(image.elf, strict_board(image, 1000));
  ASSERT_EQ(result.end, board::end_kind::handoff) << result.fault;
  EXPECT_EQ(result.console, started);
  EXPECT_EQ(result.read(kernel_address, 5), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
  expect_kernel_write_back(result, 1000);
  const std::vector<board::event> write_back = after_startup(result);
  ASSERT_EQ(write_back.size(), 64u);
  // The last of the 32 lines starts at 0x80060000 + 31 * 32, so the write-back follows the
  // header's size and not the five bytes produced.
  EXPECT_EQ(write_back.back().address, 0x800603e0u);
  // The rest of the header's size keeps what RAM held.
  EXPECT_FALSE(writes_into(result, kernel_address + 32, kernel_address + 1000));
}

TEST_F(boot_flow, progress_counts_the_kernel_against_the_header_size) {
  const std::string kernel_path = TEST_KERNEL_DIR "/test-kernel.bin";
  const auto size = static_cast<uint32_t>(read_file(kernel_path).size());
  const built_image image = build_from_kernel("progress", kernel_path);
  board::config settings = strict_board(image, size);
  // What larkspan-board --loader-progress sets up.
  settings.progress_range = {kernel_address, image_start};
  // This total is only a starting value, the whole gap below the loader. For the last report to
  // show the kernel's own size, the total has to be taken from the word named below.
  settings.progress_total = image_start - kernel_address;
  settings.progress_total_word = image.image_end + 24;
  std::vector<std::pair<uint64_t, uint64_t>> reports;
  // The callback holds a reference to reports, which therefore has to outlive the run.
  settings.progress = [&](uint64_t stored, uint64_t total) { reports.emplace_back(stored, total); };

  const board::run_result result = board::run(image.elf, settings);
  ASSERT_EQ(result.end, board::end_kind::handoff) << result.fault;
  ASSERT_FALSE(reports.empty());
  // Both numbers must equal the kernel's size at the end: every byte was counted, and against the
  // right total.
  EXPECT_EQ(reports.back(), std::make_pair(uint64_t{size}, uint64_t{size}));
}

TEST_F(boot_flow, board_command_exits_zero_when_the_kernel_runs_to_its_halt) {
  const built_image image = build_from_kernel("command", TEST_KERNEL_DIR "/test-kernel.bin");
  const command_result booted = run_command({BOARD_COMMAND, "--run-kernel", "--loader-progress", image.elf});
  EXPECT_EQ(booted.status, 0) << booted.err;
  // A result of 0 from rfind with position 0 means the text begins with the loader's console. The
  // kernel's line is looked for separately.
  EXPECT_EQ(booted.out.rfind(started, 0), 0u) << booted.out;
  EXPECT_NE(booted.out.find(" kernel ok\r\n"), std::string::npos) << booted.out;
  EXPECT_EQ(booted.err.rfind("board: hand-off to 0x80060000 after ", 0), 0u) << booted.err;

  // The same image stopped by a loader that halts exits 1.
  std::vector<uint8_t> elf = read_file(image.elf);
  // 225 is the lowest refused property byte. The image is patched in place, as it is not needed
  // intact again.
  elf.at(0x1000 + (image.payload_start - image_start)) = 225;
  write_file(image.elf, elf);
  // Both runs end in a halt, so the exit code has to tell whether the kernel or the loader was the
  // one that stopped.
  EXPECT_EQ(run_command({BOARD_COMMAND, "--run-kernel", image.elf}).status, 1);
}
