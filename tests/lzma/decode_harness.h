// Runs lzma_decode the way the tests need it watched: the input ends right at
// an unreadable page, the output area sits between guard bytes, and the
// workspace cells behind the ones in use are marked.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "lzma/lzma.h"

namespace lzma_test {

// Bytes at the end of a private mapping, followed by a page that cannot be
// read, so any read at or past the end faults.
class guarded_bytes {
 public:
  explicit guarded_bytes(const std::vector<uint8_t>& bytes);
  guarded_bytes(const guarded_bytes&) = delete;
  guarded_bytes& operator=(const guarded_bytes&) = delete;
  ~guarded_bytes();
  const uint8_t* data() const { return start_; }
  uint32_t size() const { return size_; }

 private:
  uint8_t* mapping_;
  size_t mapping_size_;
  uint8_t* start_;
  uint32_t size_;
};

struct decode_outcome {
  lzma_result result;
  // The whole output area afterwards, pre-filled with area_fill.
  std::vector<uint8_t> area;
};

constexpr uint8_t area_fill = 0xA5;

// Decodes stream into an area of area_size bytes, telling the decoder the
// output size is output_size (which may claim more than the area when the
// stream is known to stop early). The input length passed is the stream's
// plus unreadable_tail: those last bytes lie on the unreadable page, so the
// decoder may count them but must never read them. Records a test failure
// for any write outside the area, any guard cell of the workspace written, a
// cell out of its range, or a change of lc, lp or pb.
decode_outcome decode(const std::vector<uint8_t>& stream, uint32_t lc, uint32_t lp, uint32_t pb,
                      uint32_t area_size, uint32_t output_size, uint32_t unreadable_tail = 0);
inline decode_outcome decode(const std::vector<uint8_t>& stream, uint32_t lc, uint32_t lp,
                             uint32_t pb, uint32_t output_size) {
  return decode(stream, lc, lp, pb, output_size, output_size);
}

// The first count bytes of v.
std::vector<uint8_t> prefix(const std::vector<uint8_t>& v, size_t count);

}  // namespace lzma_test
