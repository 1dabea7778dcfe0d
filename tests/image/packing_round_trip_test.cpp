// What the packer writes is what the loader's own decoder turns back into
// the kernel, for the settings the packer takes: header fields in the places
// the header reader looks, and a stream it decodes to the last byte.
#include <gtest/gtest.h>

#include <vector>

#include "image_test_support.h"
#include "lzma/lzma.h"
#include "tools/kernel_packing.h"

namespace {

// Like a kernel: stretches that repeat, stretches that do not.
std::vector<uint8_t> kernel_like(size_t size) {
  std::vector<uint8_t> kernel = random_bytes(size, 11);
  for (size_t at = 0; at + 64 <= size; at += 256) {
    for (size_t i = 0; i < 64; ++i) {
      kernel[at + i] = static_cast<uint8_t>(i * 4);
    }
  }
  return kernel;
}

struct settings_row {
  uint32_t lc, lp, pb;
};

TEST(PackingRoundTrip, TheLoadersDecoderGetsTheKernelBack) {
  const settings_row rows[] = {{1, 2, 2}, {0, 0, 0}, {4, 0, 4}, {0, 4, 1}, {3, 1, 0}};
  const std::vector<uint8_t> kernel = kernel_like(70001);
  for (const settings_row& row : rows) {
    SCOPED_TRACE(testing::Message() << "lc " << row.lc << " lp " << row.lp << " pb " << row.pb);
    packing_settings settings;
    settings.lc = row.lc;
    settings.lp = row.lp;
    settings.pb = row.pb;
    settings.dict_size = 1 << 16;
    const std::vector<uint8_t> packed = pack_kernel("kernel.bin", kernel, settings);

    packed_cursor = packed.data();
    packed_remaining = static_cast<uint32_t>(packed.size());
    lzma_properties = {};
    ASSERT_TRUE(lzma_read_header());
    EXPECT_EQ(unpacked_size, kernel.size());
    EXPECT_EQ(lzma_properties.lc, row.lc);
    EXPECT_EQ(lzma_properties.lp, row.lp);
    EXPECT_EQ(lzma_properties.pb, row.pb);
    EXPECT_EQ(packed_remaining, packed.size() - 13);

    std::vector<uint8_t> output(kernel.size() + 64, 0xee);
    ASSERT_EQ(lzma_decode(&lzma_properties, packed_cursor, packed_remaining, output.data(),
                          unpacked_size),
              lzma_ok);
    EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), output.begin()));
    for (size_t at = kernel.size(); at < output.size(); ++at) {
      ASSERT_EQ(output[at], 0xee) << "written past the kernel at " << at;
    }
  }
}

}  // namespace
