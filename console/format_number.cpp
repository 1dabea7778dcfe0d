#include "console/console.h"

extern "C" int32_t format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative,
                                 int32_t width, int32_t left_adjust, int32_t pad_char,
                                 int32_t upper_case) {
  // The digits fall out least significant first, so the field is built
  // backwards and turned round at the end; no digit table is needed.
  const uint32_t letter_offset = upper_case != 0 ? 'A' - '0' - 10 : 'a' - '0' - 10;
  int32_t digits = 0;
  do {
    uint32_t digit = value % base;
    if (digit >= 10) {
      digit += letter_offset;
    }
    buffer[digits] = static_cast<char>('0' + digit);
    ++digits;
    value /= base;
  } while (value != 0);

  const int32_t count = digits + (negative != 0 ? 1 : 0);
  const int32_t length = count < width ? width : count;
  // Padding on the right is always spaces, and only the number itself turns.
  char fill = ' ';
  int32_t last = count - 1;
  int32_t sign_position = digits;
  if (left_adjust == 0) {
    fill = static_cast<char>(pad_char);
    last = length - 1;
    if (fill == '0') {
      // Zeros stand between the sign and the digits: the sign goes to the
      // far end, so that it leads once the field is turned.
      sign_position = last;
    }
  }
  for (int32_t position = digits; position < length; ++position) {
    buffer[position] = fill;
  }
  if (negative != 0) {
    buffer[sign_position] = '-';
  }
  char* first = buffer;
  char* end = buffer + last;
  while (first < end) {
    const char saved = *first;
    *first = *end;
    *end = saved;
    ++first;
    --end;
  }
  return length;
}
