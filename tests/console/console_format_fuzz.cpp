// Fuzzes the whole console with a format and its argument words.
//
// Input: the format up to the first NUL; after it, the argument data: four
// bytes (big-endian) for each number or character conversion, and for each
// string conversion the bytes up to the next NUL. Strings are copied out and
// NUL-terminated, so every string word points at valid memory.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "uart_model.h"

namespace {

constexpr size_t max_format = 2048;
constexpr size_t max_words = 8;
const std::string fatal_message = "fatal error in lp_Print!";

struct argument_word {
  bool is_string;
  uint32_t number;
  const char* text;
};

// Passes the words with the types the engine reads them as: a pointer for a
// string, a 32-bit integer for everything else.
template <typename... A>
void print_with(const char* format, const argument_word* words, size_t count, A... arguments) {
  if constexpr (sizeof...(A) == max_words) {
    console_printf(format, arguments...);
  } else {
    if (count == 0) {
      console_printf(format, arguments...);
    } else if (words->is_string) {
      print_with(format, words + 1, count - 1, arguments..., words->text);
    } else {
      print_with(format, words + 1, count - 1, arguments..., words->number);
    }
  }
}

bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

// Which conversions take a word and whether it is a string: only as much of
// the format language as the caller must know to pass the right arguments.
bool word_kinds(const std::string& format, std::vector<bool>& string_words) {
  for (size_t position = 0; position < format.size(); ++position) {
    if (format[position] != '%') {
      continue;
    }
    size_t cursor = position + 1;
    if (cursor < format.size() && format[cursor] == 'l') ++cursor;
    if (cursor < format.size() && format[cursor] == '-') ++cursor;
    if (cursor < format.size() && format[cursor] == '0') ++cursor;
    while (cursor < format.size() && is_digit(format[cursor])) ++cursor;
    if (cursor < format.size() && format[cursor] == '.') {
      ++cursor;
      while (cursor < format.size() && is_digit(format[cursor])) ++cursor;
    }
    if (cursor == format.size()) {
      break;
    }
    const char letter = format[cursor];
    if (letter == 's') {
      string_words.push_back(true);
    } else if (std::string("dDuUoOxXbc").find(letter) != std::string::npos) {
      string_words.push_back(false);
    }
    if (string_words.size() > max_words) {
      return false;
    }
    position = cursor;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* end = data + size;
  const uint8_t* cursor = data;
  std::string format;
  while (cursor < end && *cursor != 0 && format.size() < max_format) {
    format.push_back(static_cast<char>(*cursor++));
  }
  if (cursor < end) {
    ++cursor;
  }

  std::vector<bool> string_words;
  if (!word_kinds(format, string_words)) {
    return -1;
  }
  std::vector<std::string> strings;
  strings.reserve(max_words);
  argument_word words[max_words] = {};
  for (size_t index = 0; index < string_words.size(); ++index) {
    if (string_words[index]) {
      std::string text;
      while (cursor < end && *cursor != 0) {
        text.push_back(static_cast<char>(*cursor++));
      }
      if (cursor < end) {
        ++cursor;
      }
      strings.push_back(text);
      words[index] = {true, 0, strings.back().c_str()};
    } else {
      uint32_t number = 0;
      for (int byte = 0; byte < 4; ++byte) {
        number = number << 8 | (cursor < end ? *cursor++ : 0);
      }
      words[index] = {false, number, nullptr};
    }
  }

  uart_model_reset();
  bool stopped = false;
  try {
    print_with(format.c_str(), words, string_words.size());
  } catch (const console_spin_reached&) {
    stopped = true;
  }
  const std::string line = uart_model_line();

  // Every format byte gives at most itself and a CR; every conversion a field
  // of at most 256 bytes, each perhaps an LF with its CR.
  size_t conversions = 0;
  for (const char byte : format) {
    conversions += byte == '%';
  }
  const size_t bound = 2 * format.size() + 2 * 256 * conversions + fatal_message.size();
  if (line.size() > bound) {
    abort();
  }
  if (stopped) {
    // The message comes last and whole, after whatever went before it.
    if (line.size() < fatal_message.size() ||
        line.compare(line.size() - fatal_message.size(), fatal_message.size(),
                     fatal_message) != 0) {
      abort();
    }
  }
  if (uart_model_overruns() != 0) {
    abort();
  }
  return 0;
}
