// Numbers from a command line, read exactly as written: digits only, with no
// sign, space or anything after them, and never wrapped past a limit.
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
