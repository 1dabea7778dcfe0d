// Exact MIPS instruction counts of whole boots on the emulated board, split
// into start-up, decode and write-back, for each boot image named.
//
//   board_bench --image NAME IMAGE.elf LINKED.elf [--image ...]
//
// LINKED.elf is the loader as make-boot-image --loader-elf kept it for that
// image, with every symbol.
//
// The split comes from runs that stop on the first arrival at an address:
// boot_main's entry, lzma_decode's entry and the instruction it returns to,
// cache_flush_range's entry and the instruction it returns to. The return
// points are the ra a run stopped at the entry finds, so no disassembly is
// needed. Every count is the emulator's own, deterministic and exact.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_files.h"
#include "board.h"
#include "tools/elf_symbols.h"
#include "tools/standard_output.h"
#include "tools/tool_error.h"

namespace {

struct image_counts {
  std::string name;
  std::string path;
  std::string loader_elf;
  uint32_t unpacked = 0;
  uint64_t packed = 0;
  uint64_t to_boot_main = 0;
  uint64_t to_decode = 0;
  uint64_t after_decode = 0;
  uint64_t to_flush = 0;
  uint64_t after_flush = 0;
  uint64_t total = 0;
};

[[noreturn]] void fail(const std::string& message) { bench::fail("board_bench", message); }

std::vector<uint8_t> read_file(const std::string& path) { return bench::read_file("board_bench", path); }

// A run that must end at stop (or, with no stop, at the hand-off).
board::run_result run_to(const std::string& image, std::optional<uint32_t> stop) {
  board::config settings;
  settings.stop_at = stop;
  board::run_result result = board::run(image, settings);
  const board::end_kind wanted = stop ? board::end_kind::stop_at : board::end_kind::handoff;
  if (result.end != wanted) {
    char where[16];
    snprintf(where, sizeof where, "%08x", result.pc);
    fail(image + ": run ended with " + board::end_name(result.end) + " at " + where +
         (result.fault.empty() ? "" : " (" + result.fault + ")") + ", expected " +
         board::end_name(wanted));
  }
  return result;
}

void measure(image_counts& counts) {
  const std::map<std::string, uint32_t> symbols =
      read_elf_symbols(counts.loader_elf, read_file(counts.loader_elf));
  const uint32_t boot_main = symbol_value(counts.loader_elf, symbols, "boot_main");
  const uint32_t decode = symbol_value(counts.loader_elf, symbols, "lzma_decode");
  const uint32_t flush = symbol_value(counts.loader_elf, symbols, "cache_flush_range");

  counts.to_boot_main = run_to(counts.path, boot_main).instructions;
  const board::run_result at_decode = run_to(counts.path, decode);
  counts.to_decode = at_decode.instructions;
  // lzma_decode(properties, input, input length, output, output size): the
  // fifth argument is the first stack word above the four argument slots.
  counts.packed = uint64_t{at_decode.final_state.gpr[6]} + 13;
  counts.unpacked = at_decode.read_word(at_decode.final_state.gpr[29] + 16);
  const uint32_t decode_return = at_decode.final_state.gpr[31];

  // The long runs go side by side; each one is a board of its own.
  board::run_result after_decode;
  board::run_result at_flush;
  board::run_result whole;
  std::thread t1([&] { after_decode = run_to(counts.path, decode_return); });
  std::thread t2([&] { at_flush = run_to(counts.path, flush); });
  std::thread t3([&] { whole = run_to(counts.path, std::nullopt); });
  t1.join();
  t2.join();
  t3.join();
  counts.after_decode = after_decode.instructions;
  counts.to_flush = at_flush.instructions;
  counts.after_flush = run_to(counts.path, at_flush.final_state.gpr[31]).instructions;
  counts.total = whole.handoff_instructions;
}

}  // namespace

int main(int argc, char** argv) try {
  std::vector<image_counts> images;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) != "--image" || i + 3 >= argc) {
      fail("usage: board_bench --image NAME IMAGE.elf LINKED.elf [--image ...]");
    }
    image_counts counts;
    counts.name = argv[i + 1];
    counts.path = argv[i + 2];
    counts.loader_elf = argv[i + 3];
    images.push_back(counts);
    i += 3;
  }
  if (images.empty()) {
    fail("usage: board_bench --image NAME IMAGE.elf LINKED.elf [--image ...]");
  }
  std::vector<std::thread> workers;
  for (image_counts& counts : images) {
    workers.emplace_back([&counts] {
      try {
        measure(counts);
      } catch (const std::exception& error) {
        fail(counts.name + ": " + error.what());
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }

  printf("board: MIPS instructions from entry to hand-off (exact)\n");
  printf("%-14s %10s %9s %9s %11s %9s %8s %11s %8s %8s\n", "kernel", "unpacked", "packed",
         "start-up", "decode", "write-back", "other", "total", "per byte", "decode/B");
  for (const image_counts& c : images) {
    const uint64_t decode = c.after_decode - c.to_decode;
    const uint64_t write_back = c.after_flush - c.to_flush;
    const uint64_t other = c.total - c.to_boot_main - decode - write_back;
    const double bytes = c.unpacked == 0 ? 1.0 : static_cast<double>(c.unpacked);
    printf("%-14s %10u %9llu %9llu %11llu %9llu %8llu %11llu %8.2f %8.2f\n", c.name.c_str(),
           c.unpacked, static_cast<unsigned long long>(c.packed),
           static_cast<unsigned long long>(c.to_boot_main), static_cast<unsigned long long>(decode),
           static_cast<unsigned long long>(write_back), static_cast<unsigned long long>(other),
           static_cast<unsigned long long>(c.total), static_cast<double>(c.total) / bytes,
           static_cast<double>(decode) / bytes);
  }
  printf("  start-up: entry to boot_main (copy, cache loop, zeroing); decode: lzma_decode's\n"
         "  entry to its return; write-back: cache_flush_range; other: banner, header, messages\n");
  return finish_standard_output("board_bench") ? 0 : 1;
} catch (const std::exception& error) {
  fail(std::string("stopped: ") + error.what());
}
