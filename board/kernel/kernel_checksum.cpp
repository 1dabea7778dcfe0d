/*
 * Hashes a kernel image in one pass, with fold mixing each word or tail byte into the running
 * value.
 */
#include "kernel_checksum.h"

namespace {

constexpr std::uint32_t hash_seed = 0x811c9dc5;
// Must stay odd: an even multiplier has no inverse modulo 2^32, so different states could merge.
constexpr std::uint32_t hash_multiplier = 0x9e3779b1;
constexpr unsigned hash_rotation = 17;

std::uint32_t fold(std::uint32_t h, std::uint32_t x) {
  h = (h ^ x) * hash_multiplier;
  return (h >> hash_rotation) | (h << (32 - hash_rotation));
}

}  // namespace

std::uint32_t kernel_checksum(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t h = hash_seed;
  // Rounds down to a multiple of 4: length 10 gives 8, leaving two tail bytes.
  const std::size_t whole_words_end = length & ~static_cast<std::size_t>(3);
  std::size_t offset = 0;
  for (; offset < whole_words_end; offset += 4) {
    std::uint32_t word = 0;
    // Can match only because the checksum's offset, 16, is itself a multiple of 4.
    if (offset != kernel_offset_checksum) {
      word = static_cast<std::uint32_t>(bytes[offset]) << 24 |
             static_cast<std::uint32_t>(bytes[offset + 1]) << 16 |
             static_cast<std::uint32_t>(bytes[offset + 2]) << 8 |
             static_cast<std::uint32_t>(bytes[offset + 3]);
    }
    h = fold(h, word);
  }
  for (; offset < length; ++offset) h = fold(h, bytes[offset]);
  return h;
}
