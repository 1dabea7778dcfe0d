#include "console/console.h"

namespace {

inline char low_byte(uint32_t code) { return static_cast<char>(static_cast<uint8_t>(code)); }

void reverse_in_place(char* buffer, int32_t last) {
  for (int32_t first = 0; first < last; ++first, --last) {
    const char saved = buffer[first];
    buffer[first] = buffer[last];
    buffer[last] = saved;
  }
}

}  // namespace

extern "C" int32_t format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative,
                                 int32_t width, int32_t left_adjust, int32_t pad_char,
                                 int32_t upper_case) {
  // The digits fall out least significant first, so the field is built
  // backwards and turned round at the end; no digit table is needed.
  int32_t count = 0;
  for (;;) {
    const uint32_t digit = value % base;
    if (digit < 10) {
      buffer[count] = low_byte('0' + digit);
    } else {
      buffer[count] = low_byte((upper_case != 0 ? 'A' : 'a') + (digit - 10));
    }
    ++count;
    if (value < base) {
      break;
    }
    value /= base;
  }
  if (negative != 0) {
    buffer[count] = '-';
    ++count;
  }

  const int32_t length = count < width ? width : count;
  const char pad = low_byte(static_cast<uint32_t>(pad_char));
  char fill = pad;
  int32_t first_fill = count;
  int32_t last = length - 1;
  bool sign_leads = false;
  if (left_adjust != 0) {
    // Padding on the right is always spaces; only the number itself turns.
    fill = ' ';
    last = count - 1;
  } else if (negative != 0 && pad == '0') {
    // Zeros stand between the sign and the digits: they go over the sign,
    // which moves to the far end and so leads once the field is turned.
    first_fill = count - 1;
    sign_leads = true;
  }
  for (int32_t position = first_fill; position < length; ++position) {
    buffer[position] = fill;
  }
  if (sign_leads) {
    buffer[length - 1] = '-';
  }
  reverse_in_place(buffer, last);
  return length;
}
