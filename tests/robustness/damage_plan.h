// What the corruption campaign does to a packed kernel: each image's damage
// follows from the seed and the image's number alone, so any image of a run
// can be made again without the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace campaign {

constexpr size_t header_size = 13;
// The room below image_start: the largest unpacked size a build accepts.
constexpr uint32_t max_unpacked_size = 0x017a0000;
// The decoder starts with five stream bytes; with fewer nothing is decoded.
constexpr size_t stream_start_bytes = 5;

enum class damage_kind { single_flip, multiple_flips, cut, property_byte, unpacked_size };
constexpr size_t damage_kind_count = 5;
const char* kind_name(damage_kind kind);

// The three ways a boot may end.
enum class boot_end { handoff, data_error, properties };
const char* end_name(boot_end end);

// A packed kernel as its intact build carries it.
struct packed_kernel {
  std::string name;
  std::vector<uint8_t> payload;  // header and stream
  uint32_t unpacked_size;
};

struct byte_flip {
  size_t offset;  // from the header's first byte
  uint8_t mask;   // never 0
};

struct damage {
  size_t index;
  damage_kind kind;
  size_t kernel;  // into the campaign's kernels
  std::vector<byte_flip> flips;
  size_t kept = 0;          // cut: bytes left, header included
  uint8_t property = 0;     // property_byte: the new value
  uint32_t unpacked_size;   // the header's size after the damage
  std::set<boot_end> allowed;
};

// Image index of a campaign: the kinds take turns, and within a kind the
// kernels do, so a short run still has every kind on every kernel.
damage make_damage(uint64_t seed, size_t index, const std::vector<packed_kernel>& kernels);

std::vector<uint8_t> apply(const damage& what, const std::vector<uint8_t>& payload);

// One line a person can read: "bytes 0x1a2b ^ 0x40", "cut to 18 bytes", ...
std::string describe(const damage& what);

}  // namespace campaign
