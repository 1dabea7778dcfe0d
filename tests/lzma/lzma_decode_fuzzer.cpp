// libFuzzer target: any properties, stream and output size. The input and
// output are exact heap allocations, so AddressSanitizer catches any access
// outside them; the cells behind the workspace in use are marked.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "lzma/lzma.h"
#include "tests/lzma/host_globals.h"

namespace {
constexpr uint32_t cell_marker = 0xC0FFEE11;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) {
    return 0;
  }
  const uint32_t lc = data[0] % 9;
  const uint32_t lp = data[1] % 5;
  const uint32_t pb = data[2] % 5;
  const uint32_t output_size = data[3] | (uint32_t{data[4]} << 8);  // up to 64 KiB
  const size_t stream_length = size - 5;

  uint8_t* const stream = new uint8_t[stream_length];
  memcpy(stream, data + 5, stream_length);
  uint8_t* const output = new uint8_t[output_size];

  const uint32_t cells = lzma_test::workspace_cells(lc, lp);
  for (uint32_t i = 0; i < lzma_test::workspace_guard_cells; ++i) {
    lzma_workspace[cells + i] = cell_marker;
  }

  lzma_properties_record properties = {lc, lp, pb, nullptr};
  const lzma_result result = lzma_decode(&properties, stream, static_cast<uint32_t>(stream_length),
                                         output, output_size);
  if (result != lzma_ok && result != lzma_data_error) {
    abort();
  }
  if (properties.probabilities != lzma_workspace || properties.lc != lc || properties.lp != lp ||
      properties.pb != pb) {
    abort();
  }
  for (uint32_t i = 0; i < lzma_test::workspace_guard_cells; ++i) {
    if (lzma_workspace[cells + i] != cell_marker) {
      abort();
    }
  }
  delete[] output;
  delete[] stream;
  return 0;
}
