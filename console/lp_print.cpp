#include "console/console.h"

#include "uart_device.h"

namespace {

// The longest literal run and the longest field the engine hands over.
constexpr uint32_t field_limit = 256;

[[noreturn]] inline __attribute__((always_inline)) void fatal_stop() {
  console_write(0, "fatal error in lp_Print!", 24);
  console_spin_forever();
}

inline bool is_digit(char byte) { return static_cast<uint32_t>(byte - '0') < 10; }

}  // namespace

extern "C" void lp_Print(const char* format, va_list arguments) {
  char field_buffer[field_limit];
  const char* run = format;
  for (;;) {
    // A run longer than the limit is refused as soon as the scan finds a
    // byte past it: nothing of it is sent, and the scan goes no further.
    const char* cursor = run;
    while (*cursor != '%' && *cursor != '\0') {
      if (cursor - run == static_cast<int32_t>(field_limit)) {
        fatal_stop();
      }
      ++cursor;
    }
    console_write(0, run, static_cast<int32_t>(cursor - run));
    if (*cursor == '\0') {
      // The termination run: the format's own NUL, which console_write drops.
      console_write(0, cursor, 1);
      return;
    }

    ++cursor;
    if (*cursor == 'l') {
      ++cursor;
    }
    int32_t left_adjust = 0;
    if (*cursor == '-') {
      ++cursor;
      left_adjust = 1;
    }
    int32_t pad_char = ' ';
    if (*cursor == '0') {
      ++cursor;
      pad_char = '0';
    }
    // Once above the limit a width only ever leads to the fatal stop, so it
    // stops growing there: no digit string, however long, can overflow it.
    uint32_t width = 0;
    while (is_digit(*cursor)) {
      if (width <= field_limit) {
        width = width * 10 + static_cast<uint32_t>(*cursor - '0');
      }
      ++cursor;
    }
    if (*cursor == '.') {
      do {
        ++cursor;
      } while (is_digit(*cursor));
    }

    const char letter = *cursor;
    if (letter == '\0') {
      // Unfinished at the end of the format: the next run is the empty one
      // at the NUL, and then the format ends.
      run = cursor;
      continue;
    }
    run = cursor + 1;

    // Case matters only for 'X' (upper-case digits) and for 'b', 'c' and
    // 's', which have no upper-case forms; folding it once serves the rest.
    // Base 0 stands for a character or string field.
    const char folded = static_cast<char>(letter | 0x20);
    uint32_t base = 0;
    if (folded == 'd' || folded == 'u') {
      base = 10;
    } else if (folded == 'o') {
      base = 8;
    } else if (folded == 'x') {
      base = 16;
    } else if (letter == 'b') {
      base = 2;
    }
    // Not a conversion: the letter is sent as itself, from the format.
    const char* field = cursor;
    uint32_t length = 1;
    if (base != 0 || letter == 'c' || letter == 's') {
      field = field_buffer;
      // A character field is a string field of one byte that may be NUL:
      // with a width of 0 both come out at the text's own length. A number
      // field's digits and sign never reach the limit, so only its width can.
      char character;
      const char* text = &character;
      uint32_t text_length = 0;
      uint32_t value = 0;
      if (letter == 's') {
        text = va_arg(arguments, const char*);
        // One past the limit is as far as the count needs to go: the field
        // is refused then, however long the string is.
        const char* end = text;
        while (*end != '\0' && end - text <= static_cast<int32_t>(field_limit)) {
          ++end;
        }
        text_length = static_cast<uint32_t>(end - text);
      } else {
        value = va_arg(arguments, uint32_t);
        if (base == 0) {
          character = static_cast<char>(value);
          text_length = 1;
        }
      }
      length = width > text_length ? width : text_length;
      if (length > field_limit) {
        fatal_stop();
      }
      if (base == 0) {
        const uint32_t text_position = left_adjust != 0 ? 0 : length - text_length;
        for (uint32_t position = 0; position < length; ++position) {
          const uint32_t offset = position - text_position;
          field_buffer[position] = offset < text_length ? text[offset] : ' ';
        }
      } else {
        int32_t negative = 0;
        if (folded == 'd' && static_cast<int32_t>(value) < 0) {
          value = 0 - value;
          negative = 1;
        }
        length = static_cast<uint32_t>(format_number(field_buffer, value, base, negative,
                                                     static_cast<int32_t>(width), left_adjust,
                                                     pad_char, letter == 'X'));
      }
    }
    console_write(0, field, static_cast<int32_t>(length));
  }
}
