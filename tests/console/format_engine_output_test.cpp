// What console_printf puts on the line, through the whole console down to the
// UART model.
#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <string>

#include "console/console.h"
#include "uart_model.h"

using namespace std::string_literals;

namespace {

// One deferred console_printf call and the bytes it must leave on the line. Both tables below use
// this type: in the first the call returns, in the second it throws.
struct output_case {
  // Becomes the last part of the gtest name, so it must be unique within its table and hold only
  // letters, digits and underscores.
  const char* name;
  // Holds the call back until the test body has reset the UART model, so building the table prints
  // nothing and a throw happens inside the test.
  std::function<void()> print;
  // Bytes as they leave the UART, with a CR after each LF: "done!\n" is expected as "done!\n\r".
  // An expectation with a NUL in it needs the s suffix, since a plain literal would be cut there.
  std::string line;
};

// Follows the earlier output directly, with no line break between: a refused field after "x"
// leaves "xfatal error in lp_Print!".
const std::string fatal_message = "fatal error in lp_Print!";
// These strings must stay above the tables: the table initialisers read some of them to build
// expected lines, and objects in one source file are constructed in order of definition.
const std::string string_256(256, 's');
const std::string string_257(257, 's');
// With no '%' in it this is a single literal run of the greatest length accepted. Appending "%d"
// leaves that run at 256 bytes, so the number still prints.
const std::string literal_256(256, 'a');
// One byte over the literal limit: the message comes out and none of the 257 letters does, even
// when a conversion follows.
const std::string literal_257(257, 'a');

std::string spaces(size_t count) { return std::string(count, ' '); }

// A conversion is read as l, '-', '0', width, '.', precision, letter. A character out of that
// order counts as the letter, is printed and takes no word: "%0-5d" ends at '-' and gives "-5d".
// Width includes the sign, so -5 under %0256d is '-', 254 zeros and '5'. A NUL from a bare %c is a
// one-byte run, which console_write drops, giving "[]"; under %2c it travels with a space in a
// two-byte run and is sent.
const output_case output_cases[] = {
    {"done", [] { console_printf("done!\n"); }, "done!\n\r"},
    {"kernel_banner", [] { console_printf("Starting kernel at %08x...\n\n", 0x80060000u); },
     "Starting kernel at 80060000...\n\r\n\r"},
    {"empty_format", [] { console_printf(""); }, ""},
    {"hex_cases", [] { console_printf("%X|%x", 0xDEADBEEFu, 0xDEADBEEFu); },
     "DEADBEEF|deadbeef"},
    {"flag_layouts_positive", [] { console_printf("[%-5d][%05d][%-05d][%5d]", 42, 42, 42, 42); },
     "[42   ][00042][42   ][   42]"},
    {"flag_layouts_negative",
     [] { console_printf("[%-5d][%05d][%-05d][%5d]", -42, -42, -42, -42); },
     "[-42  ][-0042][-42  ][  -42]"},
    {"most_negative", [] { console_printf("%d", 0x80000000u); }, "-2147483648"},
    {"unsigned_max", [] { console_printf("%u|%o", 0xFFFFFFFFu, 0xFFFFFFFFu); },
     "4294967295|37777777777"},
    {"binary", [] { console_printf("%b|%b", 5, 0xFFFFFFFFu); }, "101|" + std::string(32, '1')},
    {"zeros", [] { console_printf("%d|%X|%b", 0, 0, 0); }, "0|0|0"},
    {"capital_letters", [] { console_printf("%D|%U|%O", 0xFFFFFFFFu, 0xFFFFFFFFu, 8); },
     "-1|4294967295|10"},
    {"widths_and_bases", [] { console_printf("%5x|%-5X|%05o", 0xAB, 0xAB, 8); },
     "   ab|AB   |00010"},
    {"narrow_width_cuts_nothing", [] { console_printf("%2d", 123); }, "123"},
    {"long_flag", [] { console_printf("%ld|%lu|%lx", -7, 7, 255); }, "-7|7|ff"},
    {"long_flag_string_char", [] { console_printf("%ls|%lc", "hi", 0x21); }, "hi|!"},
    // An element out of its place is the conversion letter: no word is taken,
    // so the next conversion still gets the first word.
    {"long_after_zero", [] { console_printf("%08lx%d", 77); }, "lx77"},
    {"long_twice", [] { console_printf("%lld|%ll", 1); }, "ld|l"},
    {"long_before_percent", [] { console_printf("%l%d"); }, "%d"},
    {"long_after_flag", [] { console_printf("%-l5d"); }, "l5d"},
    {"flags_out_of_order", [] { console_printf("%0-5d|%--5d|%.-5d|%.5.5d"); },
     "-5d|-5d|-5d|.5d"},
    {"star_is_a_letter", [] { console_printf("%*d%d", 5); }, "*d5"},
    {"zero_then_zero_width", [] { console_printf("%00d", 3); }, "3"},
    {"unlisted_letters", [] { console_printf("%%|%i|%p|%B|%C|%S"); }, "%|i|p|B|C|S"},
    {"unlisted_takes_no_word", [] { console_printf("%i%d", 1, 2); }, "i1"},
    {"unlisted_drops_flags", [] { console_printf("%5%|%-05q|%5.3z"); }, "%|q|z"},
    {"unlisted_huge_width", [] { console_printf("%99999999999q"); }, "q"},
    {"space_plus_hash_are_letters", [] { console_printf("% d|%+d|%#x|%hd"); }, " d|+d|#x|hd"},
    {"lf_as_letter", [] { console_printf("a%\nb"); }, "a\n\rb"},
    {"high_byte_as_letter", [] { console_printf("%\xE9|\x80\xFF"); }, "\xE9|\x80\xFF"},
    {"unfinished_at_end", [] { console_printf("abc%l-05.7"); }, "abc"},
    {"precision_dropped", [] { console_printf("%.3d|%5.3d|%.s|%.5s", 42, 42, "xyz", "abcdefgh"); },
     "42|   42|xyz|abcdefgh"},
    {"string_widths", [] { console_printf("[%10s][%-10s]", "abc", "abc"); },
     "[       abc][abc       ]"},
    {"string_zero_flag_pads_spaces", [] { console_printf("%s|%5s|%05s|%-2s", "", "", "ab", "abcdef"); },
     "|     |   ab|abcdef"},
    {"character_low_byte", [] { console_printf("%c", 0x141); }, "A"},
    {"character_widths", [] { console_printf("[%5c][%-5c][%05c]", 0x41, 0x42, 0x44); },
     "[    A][B    ][    D]"},
    {"characters_adjacent", [] { console_printf("%c%c|%-c|", 0x48, 0x69, 0x41); }, "Hi|A|"},
    {"nul_character", [] { console_printf("[%c]", 0); }, "[]"},
    {"nul_character_width_1", [] { console_printf("[%1c]", 0); }, "[]"},
    {"nul_character_right", [] { console_printf("[%2c]", 0); }, "[ \0]"s},
    {"nul_character_left", [] { console_printf("[%-2c]", 0); }, "[\0 ]"s},
    {"lf_in_string", [] { console_printf("<%s>", "a\nb"); }, "<a\n\rb>"},
    {"lf_as_character", [] { console_printf("<%c>", '\n'); }, "<\n\r>"},
    {"six_words", [] { console_printf("%d %d %d %d %d %d", 1, 2, 3, 4, 5, 6); }, "1 2 3 4 5 6"},
    {"literal_256", [] { console_printf(literal_256.c_str()); }, literal_256},
    {"literal_256_then_number", [] { console_printf((literal_256 + "%d").c_str(), 5); },
     literal_256 + "5"},
    {"number_width_256", [] { console_printf("x%256d", 5); }, "x" + spaces(255) + "5"},
    {"zero_padded_width_256", [] { console_printf("x%0256x", 5); },
     "x" + std::string(255, '0') + "5"},
    {"negative_width_256", [] { console_printf("x%0256d", -5); },
     "x-" + std::string(254, '0') + "5"},
    {"string_width_256", [] { console_printf("x%256s", "ab"); }, "x" + spaces(254) + "ab"},
    {"string_of_256", [] { console_printf("x%s", string_256.c_str()); }, "x" + string_256},
    {"character_width_256", [] { console_printf("x%256c", 'c'); }, "x" + spaces(255) + "c"},
    {"character_left_256", [] { console_printf("x%-256c", 'c'); }, "x" + "c"s + spaces(255)},
};

// Kept apart from the fatal fixture because gtest runs each TEST_P of a fixture on all of that
// fixture's values. With one shared fixture, the calls that return would also go through the test
// that expects a throw.
class engine_output : public testing::TestWithParam<output_case> {};

// A call that hits the fatal stop here throws out of the test body, which gtest reports as a
// failure.
TEST_P(engine_output, puts_exactly_these_bytes_on_the_line) {
  // The model is shared by the cases and gathers bytes until reset; without this, one case's line
  // would begin with the output of the case before.
  uart_model_reset();
  GetParam().print();
  // Compares as std::string, so length and embedded NULs count: "[ \0]" and "[ ]" differ.
  EXPECT_EQ(uart_model_line(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    cases, engine_output, testing::ValuesIn(output_cases),
    [](const testing::TestParamInfo<output_case>& info) { return std::string(info.param.name); });

// Each of these overflows field_buffer or the literal limit by one, or by a
// width far beyond what 32 bits hold; the line shows what went before, then
// the message, and nothing of the offending run or field.
const output_case fatal_cases[] = {
    {"literal_257", [] { console_printf(literal_257.c_str()); }, fatal_message},
    {"literal_257_then_number", [] { console_printf((literal_257 + "%d").c_str(), 5); },
     fatal_message},
    {"number_width_257", [] { console_printf("x%257d", 5); }, "x" + fatal_message},
    {"zero_padded_width_257", [] { console_printf("x%0257x", 5); }, "x" + fatal_message},
    {"string_width_257", [] { console_printf("x%257s", "ab"); }, "x" + fatal_message},
    {"string_of_257", [] { console_printf("x%s", string_257.c_str()); }, "x" + fatal_message},
    {"character_width_257", [] { console_printf("x%257c", 'c'); }, "x" + fatal_message},
    {"character_left_257", [] { console_printf("x%-257c", 'c'); }, "x" + fatal_message},
    {"after_earlier_fields", [] { console_printf("%d\n%300d", 1, 2); }, "1\n\r" + fatal_message},
    // Widths past 32 bits: wrapped round they would read 1, 0 or a negative.
    {"width_wraps_to_one", [] { console_printf("x%4294967297d", 5); }, "x" + fatal_message},
    {"width_wraps_to_zero", [] { console_printf("x%4294967296c", 'c'); }, "x" + fatal_message},
    {"width_wraps_negative", [] { console_printf("x%2147483648s", "ab"); }, "x" + fatal_message},
    {"width_of_forty_digits",
     [] { console_printf("x%-0999999999999999999999999999999999999999x", 5); },
     "x" + fatal_message},
};

class engine_fatal_output : public testing::TestWithParam<output_case> {};

TEST_P(engine_fatal_output, sends_the_message_after_what_went_before_and_stops) {
  uart_model_reset();
  // The exception stands in for the endless spin, so a call that returns normally fails here.
  // EXPECT rather than ASSERT lets the line still be compared afterwards.
  EXPECT_THROW(GetParam().print(), console_spin_reached);
  // The model keeps its bytes across the throw. For "%d\n%300d" the line is "1\n\r" and then the
  // message, with no padding from the refused field.
  EXPECT_EQ(uart_model_line(), GetParam().line);
}

// The prefix and some case names may repeat those of the other table, since the fixture name keeps
// the full test names distinct.
INSTANTIATE_TEST_SUITE_P(
    cases, engine_fatal_output, testing::ValuesIn(fatal_cases),
    [](const testing::TestParamInfo<output_case>& info) { return std::string(info.param.name); });

}  // namespace
