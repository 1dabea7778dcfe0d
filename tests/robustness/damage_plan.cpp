#include "tests/robustness/damage_plan.h"

#include <algorithm>
#include <cstdio>

namespace campaign {

namespace {

// splitmix64: a fixed sequence on every host, unlike the standard library's
// distributions, so that a seed names the same damage everywhere.
struct random_source {
  uint64_t state;
  uint64_t next() {
    state += 0x9e3779b97f4a7c15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n) for n >= 1; the bias of the modulo is far below what a
  // campaign could notice.
  uint64_t below(uint64_t n) { return next() % n; }
  uint64_t between(uint64_t low, uint64_t high) { return low + below(high - low + 1); }
};

// Accepted values first, then the refused ones with their two extremes early,
// so that a short run sees both sides of the limit.
const uint8_t property_order[] = {224, 225, 255, 220, 221, 222, 223, 226, 227, 228, 229, 230,
                                  231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 241, 242,
                                  243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254};

byte_flip random_flip(random_source& random, size_t payload_size) {
  return {static_cast<size_t>(random.between(header_size, payload_size - 1)),
          static_cast<uint8_t>(random.between(1, 255))};
}

}  // namespace

const char* kind_name(damage_kind kind) {
  switch (kind) {
    case damage_kind::single_flip: return "single flip";
    case damage_kind::multiple_flips: return "multiple flips";
    case damage_kind::cut: return "cut";
    case damage_kind::property_byte: return "property byte";
    case damage_kind::unpacked_size: return "unpacked size";
  }
  return "?";
}

const char* end_name(boot_end end) {
  switch (end) {
    case boot_end::handoff: return "hand-off";
    case boot_end::data_error: return "data error";
    case boot_end::properties: return "properties";
  }
  return "?";
}

damage make_damage(uint64_t seed, size_t index, const std::vector<packed_kernel>& kernels) {
  random_source random{seed * 0x100000001b3ull + index};
  random.next();
  const size_t turn = index / damage_kind_count;  // how many of this kind came before
  damage out{};
  out.index = index;
  out.kind = static_cast<damage_kind>(index % damage_kind_count);
  out.kernel = turn % kernels.size();
  const packed_kernel& kernel = kernels[out.kernel];
  const size_t length = kernel.payload.size();
  out.unpacked_size = kernel.unpacked_size;
  const std::set<boot_end> decoded = {boot_end::handoff, boot_end::data_error};

  switch (out.kind) {
    case damage_kind::single_flip:
      out.flips = {random_flip(random, length)};
      out.allowed = decoded;
      break;
    case damage_kind::multiple_flips: {
      const size_t count = static_cast<size_t>(random.between(2, 16));
      while (out.flips.size() < count) {
        const byte_flip flip = random_flip(random, length);
        const bool taken = std::any_of(out.flips.begin(), out.flips.end(),
                                       [&](const byte_flip& f) { return f.offset == flip.offset; });
        if (!taken) {
          out.flips.push_back(flip);
        }
      }
      std::sort(out.flips.begin(), out.flips.end(),
                [](const byte_flip& a, const byte_flip& b) { return a.offset < b.offset; });
      out.allowed = decoded;
      break;
    }
    case damage_kind::cut: {
      // The first cuts of a run: the bare header, one byte short of the
      // decoder's start bytes, and exactly those.
      const size_t fixed[] = {header_size, header_size + stream_start_bytes - 1,
                              header_size + stream_start_bytes};
      const size_t pick = turn / kernels.size();
      out.kept = pick < 3 ? fixed[pick] : static_cast<size_t>(random.between(header_size, length - 1));
      out.kept = std::min(out.kept, length - 1);
      if (out.kept < header_size + stream_start_bytes) {
        out.allowed = {boot_end::data_error};
      } else {
        out.allowed = decoded;
      }
      break;
    }
    case damage_kind::property_byte:
      out.property = property_order[turn % sizeof property_order];
      if (out.property >= 225) {
        out.allowed = {boot_end::properties};
      } else {
        out.allowed = decoded;
      }
      break;
    case damage_kind::unpacked_size: {
      // The stream ends in an end marker, so any size of the limits boots:
      // a smaller one stops early, a larger one at the marker.
      out.kernel = (turn / 3) % kernels.size();
      const uint32_t real = kernels[out.kernel].unpacked_size;
      switch (turn % 3) {
        case 0: out.unpacked_size = static_cast<uint32_t>(random.between(1, std::max(real, 2u) - 1)); break;
        case 1:
          out.unpacked_size =
              static_cast<uint32_t>(random.between(std::min(real + 1, max_unpacked_size - 1), max_unpacked_size - 1));
          break;
        default: out.unpacked_size = max_unpacked_size; break;
      }
      out.allowed = {boot_end::handoff};
      break;
    }
  }
  return out;
}

std::vector<uint8_t> apply(const damage& what, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out = payload;
  for (const byte_flip& flip : what.flips) {
    out.at(flip.offset) ^= flip.mask;
  }
  if (what.kind == damage_kind::cut) {
    out.resize(what.kept);
  }
  if (what.kind == damage_kind::property_byte) {
    out.at(0) = what.property;
  }
  if (what.kind == damage_kind::unpacked_size) {
    // The loader keeps the low half of the 64-bit field.
    for (size_t byte = 0; byte < 8; ++byte) {
      out.at(5 + byte) = byte < 4 ? static_cast<uint8_t>(what.unpacked_size >> (8 * byte)) : 0;
    }
  }
  return out;
}

std::string describe(const damage& what) {
  char text[96];
  std::string out;
  switch (what.kind) {
    case damage_kind::single_flip:
    case damage_kind::multiple_flips:
      for (const byte_flip& flip : what.flips) {
        std::snprintf(text, sizeof text, "%s0x%zx^%02x", out.empty() ? "byte " : ",", flip.offset,
                      flip.mask);
        out += text;
      }
      return out;
    case damage_kind::cut:
      std::snprintf(text, sizeof text, "cut to %zu bytes", what.kept);
      return text;
    case damage_kind::property_byte:
      std::snprintf(text, sizeof text, "property byte %u", what.property);
      return text;
    case damage_kind::unpacked_size:
      std::snprintf(text, sizeof text, "unpacked size %u", what.unpacked_size);
      return text;
  }
  return out;
}

}  // namespace campaign
