/*
 * Wraps a single lzma_decode call in checks that fail the calling test. decode lays out input,
 * output and workspace with known fill values, makes the call, then looks for fill that changed
 * where it should not have. The workspace is the global lzma_workspace, so its cells stay readable
 * after decode returns, until the next call marks them again.
 */
#include "tests/lzma/decode_harness.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/lzma/host_globals.h"

namespace lzma_test {
namespace {

constexpr size_t guard_bytes = 64;
constexpr uint8_t guard_fill = 0x5A;
constexpr uint32_t cell_marker = 0xDEADBEEF;

}  // namespace

guarded_bytes::guarded_bytes(const std::vector<uint8_t>& bytes)
    : size_(static_cast<uint32_t>(bytes.size())) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Whole pages for the bytes plus one guard page: with 4096-byte pages, 5 bytes map 8192 and
  // start at offset 4091. Empty input maps the guard page alone, so data() itself is unreadable.
  mapping_size_ = (bytes.size() + page - 1) / page * page + page;
  void* mapping =
      mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    throw std::runtime_error("guarded_bytes: mmap failed");
  }
  mapping_ = static_cast<uint8_t*>(mapping);
  uint8_t* const guard_page = mapping_ + mapping_size_ - page;
  if (mprotect(guard_page, page, PROT_NONE) != 0) {
    throw std::runtime_error("guarded_bytes: mprotect failed");
  }
  start_ = guard_page - bytes.size();
  if (!bytes.empty()) {
    memcpy(start_, bytes.data(), bytes.size());
  }
}

guarded_bytes::~guarded_bytes() { munmap(mapping_, mapping_size_); }

decode_outcome decode(const std::vector<uint8_t>& stream, uint32_t lc, uint32_t lp, uint32_t pb,
                      uint32_t area_size, uint32_t output_size, uint32_t unreadable_tail) {
  const guarded_bytes input(stream);
  std::vector<uint8_t> buffer(guard_bytes + area_size + guard_bytes, guard_fill);
  memset(buffer.data() + guard_bytes, area_fill, area_size);

  // Cells in use are marked too, so values left by an earlier decode cannot pass for ones this
  // call set.
  const uint32_t cells = workspace_cells(lc, lp);
  for (uint32_t i = 0; i < cells + workspace_guard_cells; ++i) {
    lzma_workspace[i] = cell_marker;
  }

  lzma_properties_record properties = {lc, lp, pb, nullptr};
  const lzma_result result = lzma_decode(&properties, input.data(), input.size() + unreadable_tail,
                                         buffer.data() + guard_bytes, output_size);

  EXPECT_EQ(properties.probabilities, lzma_workspace);
  EXPECT_EQ(properties.lc, lc);
  EXPECT_EQ(properties.lp, lp);
  EXPECT_EQ(properties.pb, pb);
  for (size_t i = 0; i < guard_bytes; ++i) {
    EXPECT_EQ(buffer[i], guard_fill) << "written " << guard_bytes - i << " bytes before the output";
    EXPECT_EQ(buffer[guard_bytes + area_size + i], guard_fill)
        << "written " << i << " bytes past the output area";
  }
  for (uint32_t i = 0; i < workspace_guard_cells; ++i) {
    EXPECT_EQ(lzma_workspace[cells + i], cell_marker)
        << "workspace cell " << cells + i << " written, past the last of " << cells;
  }
  // An 11-bit probability moves by a 32nd of its distance to 0 or 2048, rounded down, so it sticks
  // at 31 (31 >> 5 is 0) and at 2017 (2048 - 2017 is 31). A cell still holding the marker fails
  // here as well.
  for (uint32_t i = 0; i < cells; ++i) {
    if (lzma_workspace[i] < 31 || lzma_workspace[i] > 2017) {
      // One report is enough; there can be over three million cells.
      ADD_FAILURE() << "workspace cell " << i << " holds " << lzma_workspace[i];
      break;
    }
  }
  decode_outcome outcome{result, std::vector<uint8_t>(buffer.begin() + guard_bytes,
                                                      buffer.begin() + guard_bytes + area_size)};
  return outcome;
}

// count must not exceed v.size().
std::vector<uint8_t> prefix(const std::vector<uint8_t>& v, size_t count) {
  return std::vector<uint8_t>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace lzma_test
