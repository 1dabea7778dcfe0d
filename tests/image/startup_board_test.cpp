// Start-up on the emulated board, stopped on arrival at a stand-in boot_main:
// the processor state it hands over, the copy to the link range, the cache
// maintenance over it, and the zeroed data, from the firmware's load address,
// from the link address itself and from above the link range.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "tests/board/firmware_expectations.h"
#include "image_test_support.h"
#include "tools/elf_symbols.h"
#include "tools/kernel_packing.h"

namespace {

constexpr uint32_t image_start = 0x81800000;
constexpr uint32_t load_address = 0x80060000;

// No zero byte, and a length that does not divide a line: every byte that
// start-up has to clear or copy is visibly different from RAM's.
const std::vector<uint8_t> ram_pattern = {0xa5, 0x5a, 0xc3, 0x3c, 0x96, 0x69, 0xf0,
                                          0x0f, 0x81, 0x7e, 0xdb, 0x24, 0x11};

struct built_image {
  std::string elf;
  std::vector<uint8_t> raw;
  std::map<std::string, uint32_t> symbols;  // of the linked loader
  uint32_t symbol(const std::string& name) const { return symbols.at(name); }
};

// All images of this file live as long as the test program.
temp_directory& scratch() {
  static temp_directory directory;
  return directory;
}

built_image build_image(const std::string& name, const std::vector<uint8_t>& kernel) {
  built_image image;
  image.elf = scratch().file(name + ".elf");
  const std::string raw = scratch().file(name + ".bin");
  const std::string linked = scratch().file(name + "-linked.elf");
  const std::string kernel_path = scratch().file(name + "-kernel.bin");
  write_file(kernel_path, kernel);
  const command_result run = run_make_boot_image(
      {"--loader-objects", stand_in_loader_objects(), "--dict-size", "4096", "-o", image.elf,
       "--raw", raw, "--loader-elf", linked, kernel_path});
  if (run.status != 0) {
    throw std::runtime_error("make-boot-image failed: " + run.err);
  }
  image.raw = read_file(raw);
  image.symbols = read_elf_symbols(linked, read_file(linked));
  return image;
}

// A kernel whose packed form puts payload_end at remainder past a line.
std::vector<uint8_t> kernel_ending_at(uint32_t payload_start, uint32_t remainder) {
  packing_settings packing;
  packing.dict_size = 4096;
  for (uint32_t size = 2000; size < 2200; ++size) {
    std::vector<uint8_t> kernel = random_bytes(size, size);
    if ((payload_start + pack_kernel("k", kernel, packing).size()) % 32 == remainder) {
      return kernel;
    }
  }
  throw std::runtime_error("no kernel gives that payload_end");
}

const built_image& plain_image() {
  static const built_image image = build_image("plain", random_bytes(3001, 1));
  return image;
}

uint8_t ram_byte_before_load(uint32_t address) {
  return ram_pattern[(address & 0x1fffffff) % ram_pattern.size()];
}

struct run_case {
  const char* name;
  uint32_t load;  // where the firmware puts the image
  uint32_t firmware_status;
  uint32_t firmware_config;
};

board::config config_for(const built_image& image, const run_case& c) {
  board::config settings;
  settings.fill = ram_pattern;
  settings.load_address = c.load;
  settings.stop_at = image.symbol("boot_main");
  settings.firmware_cp0.status = c.firmware_status;
  settings.firmware_cp0.config = c.firmware_config;
  settings.instruction_limit = 50'000'000;
  // Start-up stores into the link range and the zeroed data, nowhere else.
  settings.writable = {{image_start, image.symbol("zero_end")}};
  return settings;
}

std::vector<board::event> expected_events(const built_image& image, const board::run_result& run,
                                          bool copies) {
  const uint32_t status = (run.firmware_cp0.status | 0x10000000u) & ~0x1fu;
  const uint32_t config = (run.firmware_cp0.config & ~7u) | 3u;
  const struct {
    uint32_t reg;
    uint32_t value;
  } writes[] = {{board::cp0_watch_lo, 0}, {board::cp0_watch_hi, 0}, {board::cp0_cause, 0},
                {board::cp0_status, status}, {board::cp0_config, config}, {board::cp0_count, 0},
                {board::cp0_compare, 0}};
  std::vector<board::event> events;
  for (const auto& write : writes) {
    events.push_back({board::event_kind::cp0_write, 0, 0, 0, write.reg, 0, write.value});
  }
  if (copies) {
    for (uint32_t line = image_start; line != image.symbol("image_end"); line += 32) {
      events.push_back({board::event_kind::cache, 0, 0x15, line, 0, 0, 0});
      events.push_back({board::event_kind::cache, 0, 0x10, line, 0, 0, 0});
    }
    events.push_back({board::event_kind::sync, 0, 0, 0, 0, 0, 0});
  }
  return events;
}

std::string describe(const board::event& e) {
  char text[96];
  const char* kind = e.kind == board::event_kind::cache  ? "cache"
                     : e.kind == board::event_kind::sync ? "sync"
                                                         : "mtc0";
  std::snprintf(text, sizeof text, "%s op %#x address %#x reg %u sel %u value %#x", kind, e.op,
                e.address, e.reg, e.select, e.value);
  return text;
}

void expect_same_events(const std::vector<board::event>& actual,
                        const std::vector<board::event>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    const board::event& a = actual[i];
    const board::event& e = expected[i];
    const bool same = a.kind == e.kind &&
                      (a.kind != board::event_kind::cache || (a.op == e.op && a.address == e.address)) &&
                      (a.kind != board::event_kind::cp0_write ||
                       (a.reg == e.reg && a.select == 0 && a.value == e.value));
    ASSERT_TRUE(same) << "event " << i << ": " << describe(a) << ", expected " << describe(e);
  }
}

// Everything boot_main may rely on at its entry, and nothing more done.
void expect_handed_over(const built_image& image, const run_case& c, const board::run_result& run) {
  const board::config settings = config_for(image, c);
  ASSERT_EQ(run.end, board::end_kind::stop_at)
      << board::end_name(run.end) << " at " << std::hex << run.pc << ": " << run.fault;
  EXPECT_EQ(run.pc, image.symbol("boot_main"));
  const board::cpu_state& cpu = run.final_state;

  EXPECT_EQ(cpu.gpr[29], image.symbol("stack_top") - 16) << "sp";
  const uint32_t after_bal = image.symbol("here_at_run_time");
  EXPECT_EQ(cpu.gpr[31], after_bal - image_start + c.load) << "ra";
  firmware_expectations::expect_firmware_registers(cpu, settings);
  firmware_expectations::expect_startup_cp0(cpu, c.firmware_status, c.firmware_config);

  // The link range: the raw image, then whatever followed the load range.
  const uint32_t image_end = image.symbol("image_end");
  const std::vector<uint8_t> linked = run.read(image_start, image_end - image_start);
  ASSERT_TRUE(std::equal(image.raw.begin(), image.raw.end(), linked.begin()));
  for (uint32_t at = static_cast<uint32_t>(image.raw.size()); at < linked.size(); ++at) {
    const uint8_t before = c.load == image_start ? ram_byte_before_load(image_start + at)
                                                 : ram_byte_before_load(c.load + at);
    EXPECT_EQ(linked[at], before) << "link range byte " << at;
  }
  for (uint32_t word = image_end; word != image.symbol("zero_end"); word += 4) {
    EXPECT_EQ(run.read_word(word), 0u) << std::hex << word;
  }
  // The boot stack and the workspace are left as RAM had them.
  EXPECT_EQ(run.read(image.symbol("zero_end"), 1)[0], ram_byte_before_load(image.symbol("zero_end")));
  EXPECT_EQ(run.read(image.symbol("stack_top"), 1)[0], ram_byte_before_load(image.symbol("stack_top")));
}

class StartupOnTheBoard : public ::testing::TestWithParam<run_case> {};

TEST_P(StartupOnTheBoard, HandsOverWhatBootMainNeeds) {
  const built_image& image = plain_image();
  const run_case& c = GetParam();
  const board::run_result run = board::run(image.elf, config_for(image, c));
  ASSERT_EQ(run.load_address, c.load);
  expect_handed_over(image, c, run);
  expect_same_events(run.events, expected_events(image, run, c.load != image_start));

  // Stores: the copy and the zeroed data when the image moved, the zeroed
  // data alone when it already ran at its link address.
  const uint32_t first_store = c.load == image_start ? image.symbol("image_end") : image_start;
  ASSERT_EQ(run.written.size(), 1u);
  EXPECT_EQ(run.written[0].start, first_store);
  EXPECT_EQ(run.written[0].end, image.symbol("zero_end"));
}

INSTANTIATE_TEST_SUITE_P(
    Loads, StartupOnTheBoard,
    ::testing::Values(
        run_case{"at_the_load_address", load_address, board::default_firmware_cp0.status,
                 board::default_firmware_cp0.config},
        run_case{"at_the_link_address", image_start, board::default_firmware_cp0.status,
                 board::default_firmware_cp0.config},
        run_case{"above_the_link_range", 0x82000000u, board::default_firmware_cp0.status,
                 board::default_firmware_cp0.config},
        // Interrupts on, user mode, K0 = 0: all of it is cleared or set, the
        // other bits stay.
        run_case{"from_another_firmware_state", load_address, 0x0000ff1fu, 0x80008480u}),
    [](const auto& info) { return std::string(info.param.name); });

class PayloadEndOnTheBoard : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PayloadEndOnTheBoard, CopyReachesTheNextLineAndNoFurther) {
  const uint32_t remainder = GetParam();
  const uint32_t payload_start = plain_image().symbol("payload_start");
  const built_image image = build_image("end-" + std::to_string(remainder),
                                        kernel_ending_at(payload_start, remainder));
  ASSERT_EQ(image.symbol("payload_end") % 32, remainder);
  const uint32_t tail = remainder == 0 ? 0 : 32 - remainder;
  ASSERT_EQ(image.symbol("image_end"), image.symbol("payload_end") + tail);

  const run_case c{"load", load_address, board::default_firmware_cp0.status,
                   board::default_firmware_cp0.config};
  const board::run_result run = board::run(image.elf, config_for(image, c));
  expect_handed_over(image, c, run);
  expect_same_events(run.events, expected_events(image, run, true));
}

INSTANTIATE_TEST_SUITE_P(Ends, PayloadEndOnTheBoard, ::testing::Values(0u, 1u),
                         [](const auto& info) {
                           return info.param == 0 ? std::string("on_a_line")
                                                  : std::string("one_byte_past_a_line");
                         });

}  // namespace
