// Host decode speed of lzma_decode on packed kernels, as the images carry them.
//
//   lzma_decode_bench [--runs N] NAME PACKED.lzma UNPACKED.bin [NAME ...]
//
// Each stream goes through lzma_read_header and lzma_decode exactly as on
// the board, into a buffer of the header's size; the result must be lzma_ok
// and the bytes those of UNPACKED.bin, else the figure would mean nothing.
// The best of the runs is reported: the least disturbed by the rest of the
// machine.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "lzma/lzma.h"
#include "tools/number_text.h"
#include "tools/standard_output.h"

namespace {

[[noreturn]] void fail(const std::string& message) { bench::fail("lzma_decode_bench", message); }

// The loader's sizes are 32-bit words.
std::vector<uint8_t> read_file(const std::string& path) {
  return bench::read_file("lzma_decode_bench", path, UINT32_MAX);
}

double seconds_now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) try {
  int runs = 5;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--runs") {
    const std::optional<uint64_t> value = read_number(argv[2], 1000);
    if (!value || *value < 1) {
      fail(std::string("--runs ") + argv[2] + ": expected a whole number from 1 to 1000");
    }
    runs = static_cast<int>(*value);
    first = 3;
  }
  if (argc == first || (argc - first) % 3 != 0) {
    fail("usage: lzma_decode_bench [--runs N] NAME PACKED.lzma UNPACKED.bin [NAME ...]");
  }

  printf("host: lzma_decode on this machine, best of %d runs\n", runs);
  printf("%-14s %10s %9s %10s %9s %9s\n", "kernel", "unpacked", "packed", "seconds", "MB/s",
         "ns/byte");
  for (int i = first; i < argc; i += 3) {
    const std::string name = argv[i];
    const std::string packed_path = argv[i + 1];
    const std::vector<uint8_t> packed = read_file(packed_path);
    const std::vector<uint8_t> expected = read_file(argv[i + 2]);
    // read_file has already refused anything past 4 GiB.
    if (packed.size() < 13) {
      fail(packed_path + ": " + std::to_string(packed.size()) +
           " bytes, expected a 13-byte header and a stream below 4 GiB");
    }
    // The output buffer takes the header's size, as the kernel range does on
    // the board, so all 64 bits of it must be UNPACKED's size before anything
    // is allocated. "Unknown" is refused, not replaced by UNPACKED's size:
    // make-boot-image refuses such a stream, so no boot ever decodes one.
    uint64_t header_size = 0;
    for (int byte = 12; byte >= 5; --byte) {
      header_size = header_size << 8 | packed[static_cast<size_t>(byte)];
    }
    if (header_size == UINT64_MAX) {
      fail(packed_path + ": the header says the unpacked size is unknown; a boot image carries"
                         " only streams of a known size");
    }
    if (header_size != expected.size()) {
      fail(packed_path + ": the header's unpacked size " + std::to_string(header_size) +
           " differs from the " + std::to_string(expected.size()) + " bytes of " + argv[i + 2]);
    }
    std::vector<uint8_t> output;
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
      packed_cursor = packed.data();
      packed_remaining = static_cast<uint32_t>(packed.size());
      const double start = seconds_now();
      if (!lzma_read_header()) {
        fail(packed_path + ": the property byte " + std::to_string(packed[0]) +
             " is refused (limit 224)");
      }
      if (output.size() != unpacked_size) {
        output.assign(unpacked_size, 0);
      }
      const lzma_result result = lzma_decode(&lzma_properties, packed_cursor, packed_remaining,
                                             output.data(), unpacked_size);
      best = std::min(best, seconds_now() - start);
      if (result != lzma_ok || output != expected) {
        fail(packed_path + ": lzma_decode did not give back " + argv[i + 2]);
      }
    }
    const double bytes = static_cast<double>(expected.size());
    printf("%-14s %10zu %9zu %10.4f %9.1f %9.2f\n", name.c_str(), expected.size(), packed.size(),
           best, bytes / best / 1e6, best / bytes * 1e9);
  }
  return finish_standard_output("lzma_decode_bench") ? 0 : 1;
} catch (const std::exception& error) {
  // Whatever the host ran short of (memory, most likely), said, never an abort.
  fail(std::string("stopped: ") + error.what());
}
