// Round trips of real data packed by liblzma: kernel-like bytes (MIPS
// big-endian libraries) in the .lzma format, as the image build packs them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lzma/lzma.h"
#include "tests/lzma/decode_harness.h"

namespace {

// Regular files of the MIPS cross libraries in name order, concatenated.
std::vector<uint8_t> kernel_like_bytes(size_t size) {
  const std::string dir = "/usr/mips-linux-gnu/lib";
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) {
        names.push_back(entry->d_name);
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<uint8_t> bytes;
  for (const std::string& name : names) {
    FILE* f = fopen((dir + "/" + name).c_str(), "rb");
    if (f == nullptr) {
      continue;
    }
    uint8_t chunk[65536];
    size_t n;
    while (bytes.size() < size && (n = fread(chunk, 1, sizeof chunk, f)) > 0) {
      bytes.insert(bytes.end(), chunk, chunk + std::min(n, size - bytes.size()));
    }
    fclose(f);
    if (bytes.size() == size) {
      break;
    }
  }
  return bytes;
}

// The .lzma file liblzma writes: header with an unknown size, end marker.
std::vector<uint8_t> pack(const std::vector<uint8_t>& data, uint32_t lc, uint32_t lp,
                          uint32_t pb) {
  lzma_options_lzma options;
  EXPECT_FALSE(lzma_lzma_preset(&options, 6));
  options.lc = lc;
  options.lp = lp;
  options.pb = pb;
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_encoder(&stream, &options), LZMA_OK);
  std::vector<uint8_t> packed(data.size() + data.size() / 2 + 4096);
  stream.next_in = data.data();
  stream.avail_in = data.size();
  stream.next_out = packed.data();
  stream.avail_out = packed.size();
  EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
  packed.resize(stream.total_out);
  lzma_end(&stream);
  return packed;
}

struct packing {
  uint32_t lc, lp, pb;
  size_t size;
};

class liblzma_round_trip : public testing::TestWithParam<packing> {};

TEST_P(liblzma_round_trip, decodes_byte_exact) {
  const packing p = GetParam();
  const std::vector<uint8_t> data = kernel_like_bytes(p.size);
  ASSERT_EQ(data.size(), p.size) << "not enough files in /usr/mips-linux-gnu/lib";
  std::vector<uint8_t> packed = pack(data, p.lc, p.lp, p.pb);

  packed_cursor = packed.data();
  packed_remaining = static_cast<uint32_t>(packed.size());
  ASSERT_TRUE(lzma_read_header());
  EXPECT_EQ(lzma_properties.lc, p.lc);
  EXPECT_EQ(lzma_properties.lp, p.lp);
  EXPECT_EQ(lzma_properties.pb, p.pb);
  EXPECT_EQ(unpacked_size, 0xFFFFFFFFu);  // liblzma leaves the size open
  const std::vector<uint8_t> stream(packed_cursor, packed_cursor + packed_remaining);
  const uint32_t size = static_cast<uint32_t>(data.size());

  // As written: the end marker stops it.
  const auto open_size = lzma_test::decode(stream, p.lc, p.lp, p.pb, size, unpacked_size);
  EXPECT_EQ(open_size.result, lzma_ok);
  EXPECT_TRUE(open_size.area == data);
  // With the size filled in, as the image build does: it stops there.
  const auto known_size = lzma_test::decode(stream, p.lc, p.lp, p.pb, size);
  EXPECT_EQ(known_size.result, lzma_ok);
  EXPECT_TRUE(known_size.area == data);
}

INSTANTIATE_TEST_SUITE_P(
    settings, liblzma_round_trip,
    testing::Values(packing{0, 0, 0, 256 << 10}, packing{3, 0, 2, 256 << 10},
                    packing{1, 2, 2, 256 << 10}, packing{4, 0, 4, 256 << 10},
                    packing{0, 4, 0, 256 << 10}, packing{1, 2, 2, 3 << 20}),
    [](const testing::TestParamInfo<packing>& info) {
      const packing& p = info.param;
      return "lc" + std::to_string(p.lc) + "_lp" + std::to_string(p.lp) + "_pb" +
             std::to_string(p.pb) + "_" + std::to_string(p.size >> 10) + "k";
    });

}  // namespace
