#include "console/console.h"

#include "uart_device.h"

namespace {

// The longest literal run and the longest field the engine hands over.
constexpr uint32_t field_limit = 256;

[[noreturn]] void fatal_stop() {
  console_write(0, "fatal error in lp_Print!", 24);
  console_spin_forever();
}

inline bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

// Counts the bytes up to the first stop byte, but never further than one past
// the limit: beyond that the exact count no longer matters, and the counter
// stays small whatever the text.
uint32_t bounded_length(const char* text, char stop) {
  uint32_t length = 0;
  while (length <= field_limit && text[length] != stop && text[length] != '\0') {
    ++length;
  }
  return length;
}

}  // namespace

extern "C" void lp_Print(const char* format, va_list arguments) {
  char field_buffer[field_limit];
  const char* run = format;
  for (;;) {
    const uint32_t run_length = bounded_length(run, '%');
    if (run_length > field_limit) {
      fatal_stop();
    }
    console_write(0, run, static_cast<int32_t>(run_length));
    const char* cursor = run + run_length;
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
      ++cursor;
      while (is_digit(*cursor)) {
        ++cursor;
      }
    }

    const char letter = *cursor;
    uint32_t base = 10;
    int32_t upper_case = 0;
    switch (letter) {
      case '\0':
        // Unfinished at the end of the format: the next run is the empty one
        // at the NUL, and then the format ends.
        run = cursor;
        continue;
      case 'c':
      case 's': {
        // A character field is a string field of one byte that may be NUL:
        // with a width of 0 both come out at the text's own length.
        char character;
        const char* text = &character;
        uint32_t text_length = 1;
        if (letter == 'c') {
          character = static_cast<char>(va_arg(arguments, uint32_t));
        } else {
          text = va_arg(arguments, const char*);
          text_length = bounded_length(text, '\0');
        }
        const uint32_t length = width > text_length ? width : text_length;
        if (length > field_limit) {
          fatal_stop();
        }
        const uint32_t text_position = left_adjust != 0 ? 0 : length - text_length;
        for (uint32_t position = 0; position < length; ++position) {
          field_buffer[position] = ' ';
        }
        for (uint32_t position = 0; position < text_length; ++position) {
          field_buffer[text_position + position] = text[position];
        }
        console_write(0, field_buffer, static_cast<int32_t>(length));
        run = cursor + 1;
        continue;
      }
      case 'd':
      case 'D':
      case 'u':
      case 'U':
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'X':
        upper_case = 1;
        base = 16;
        break;
      case 'x':
        base = 16;
        break;
      case 'b':
        base = 2;
        break;
      default:
        // Not a conversion: the letter is sent as itself, from the format.
        console_write(0, cursor, 1);
        run = cursor + 1;
        continue;
    }

    uint32_t value = va_arg(arguments, uint32_t);
    int32_t negative = 0;
    if ((letter == 'd' || letter == 'D') && static_cast<int32_t>(value) < 0) {
      value = 0 - value;
      negative = 1;
    }
    if (width > field_limit) {
      fatal_stop();
    }
    const int32_t length = format_number(field_buffer, value, base, negative,
                                         static_cast<int32_t>(width), left_adjust, pad_char,
                                         upper_case);
    console_write(0, field_buffer, length);
    run = cursor + 1;
  }
}
