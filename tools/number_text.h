// Numbers from a command line, read exactly as written: digits only, with no
// sign, space or anything after them but a size's K or M, and never wrapped
// past a limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

enum class number_notation {
  decimal_or_hex,  // 123, 0x7b
  c_language,      // the same, and 0173 octal, as C reads them
};

// The value of text, or nothing when it is not such a number or lies above
// limit.
inline std::optional<uint64_t> read_number(std::string_view text, uint64_t limit,
                                           number_notation notation = number_notation::decimal_or_hex) {
  uint64_t base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (notation == number_notation::c_language && text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (const char c : text) {
    uint64_t digit = base;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint64_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint64_t>(c - 'A' + 10);
    }
    if (digit >= base || digit > limit || value > (limit - digit) / base) {
      return std::nullopt;
    }
    value = value * base + digit;
  }
  return value;
}

// A size, read alike by every program that takes one, so that one value
// serves them all: such a number in C notation, then optionally K (× 1024)
// or M (× 1048576), uppercase only; nothing when it is not one or its value
// with the suffix lies above limit.
inline std::optional<uint64_t> read_size(std::string_view text, uint64_t limit) {
  int shift = 0;
  if (!text.empty() && text.back() == 'K') {
    shift = 10;
  } else if (!text.empty() && text.back() == 'M') {
    shift = 20;
  }
  if (shift != 0) {
    text.remove_suffix(1);
  }
  // The limit divided first, so that no multiple can wrap past it.
  const std::optional<uint64_t> value = read_number(text, limit >> shift, number_notation::c_language);
  if (!value) {
    return std::nullopt;
  }
  return *value << shift;
}
