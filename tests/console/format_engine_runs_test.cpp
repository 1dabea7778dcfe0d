// The runs the format engine hands to console_write, one by one. This test
// links the engine with a console_write of its own that records each run.
#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "uart_model.h"

using namespace std::string_literals;

namespace {

// One entry for each console_write call, empty runs included. It outlives a throw, which lets the
// fatal test look at what was handed over before the stop.
std::vector<std::string> runs;
// The context of each call, at the same index as its run.
std::vector<uint32_t> contexts;

// The lone NUL run that closes a print that finishes. The s suffix matters: a std::string made
// from plain "\0" would be empty.
const std::string termination = "\0"s;
const std::string fatal_message = "fatal error in lp_Print!";

// The expected runs keep their boundaries and empty entries, which the bytes on the line could not
// show.
struct runs_case {
  const char* name;
  std::function<void()> print;
  std::vector<std::string> runs;
};

// Clears first because the vectors are shared between cases. An exception from print passes
// through, leaving the runs recorded so far in place.
void record(const std::function<void()>& print) {
  runs.clear();
  contexts.clear();
  print();
}

void expect_context_zero() {
  for (const uint32_t context : contexts) {
    EXPECT_EQ(context, 0u);
  }
}

}  // namespace

// Has to sit outside the unnamed namespace, or it would have internal linkage and the engine's
// calls could not link to it. It copies the bytes, so the record does not depend on the text after
// the call.
extern "C" void console_write(uint32_t context, const char* text, int32_t length) {
  contexts.push_back(context);
  // A negative length cast to size_t would become huge, so zero and below are recorded as an empty
  // run.
  runs.push_back(length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string());
}

namespace {

const std::string literal_256(256, 'a');
const std::string literal_257(257, 'a');

// Each conversion is preceded by its literal run, even an empty one, and the rest of the format
// follows the last: "%c%c" gives "", "H", "", "i", "" and the termination. A conversion cut off by
// the end adds no field, only an empty run. LFs have no CR yet, as that is added in the real
// console_write.
const runs_case finishing_cases[] = {
    {"kernel_banner", [] { console_printf("Starting kernel at %08x...\n\n", 0x80060000u); },
     {"Starting kernel at ", "80060000", "...\n\n", termination}},
    {"empty_format", [] { console_printf(""); }, {"", termination}},
    {"lone_conversion", [] { console_printf("%X", 0xDEADBEEFu); },
     {"", "DEADBEEF", "", termination}},
    {"adjacent_conversions", [] { console_printf("%c%c", 0x48u, 0x69u); },
     {"", "H", "", "i", "", termination}},
    {"unlisted_letter", [] { console_printf("%5%|"); }, {"", "%", "|", termination}},
    {"lf_as_letter", [] { console_printf("a%\nb"); }, {"a", "\n", "b", termination}},
    {"nul_character", [] { console_printf("[%c]", 0u); }, {"[", "\0"s, "]", termination}},
    {"nul_character_wide", [] { console_printf("[%-2c]", 0u); },
     {"[", "\0 "s, "]", termination}},
    {"empty_string_field", [] { console_printf("<%s>", ""); }, {"<", "", ">", termination}},
    {"literal_256", [] { console_printf(literal_256.c_str()); }, {literal_256, termination}},
    {"literal_256_then_number", [] { console_printf((literal_256 + "%d").c_str(), 5); },
     {literal_256, "5", "", termination}},
    {"unfinished_bare", [] { console_printf("abc%"); }, {"abc", "", termination}},
    {"unfinished_flag", [] { console_printf("abc%-"); }, {"abc", "", termination}},
    {"unfinished_zero", [] { console_printf("abc%0"); }, {"abc", "", termination}},
    {"unfinished_width", [] { console_printf("abc%12"); }, {"abc", "", termination}},
    {"unfinished_dot", [] { console_printf("abc%."); }, {"abc", "", termination}},
    {"unfinished_precision", [] { console_printf("abc%.5"); }, {"abc", "", termination}},
    {"unfinished_long", [] { console_printf("abc%l"); }, {"abc", "", termination}},
    {"unfinished_everything", [] { console_printf("abc%l-05.7"); }, {"abc", "", termination}},
};

class engine_runs : public testing::TestWithParam<runs_case> {};

TEST_P(engine_runs, hands_over_each_run_in_format_order) {
  record(GetParam().print);
  // Comparing the vectors checks the splitting as well as the bytes: "H" and "i" would not match a
  // single "Hi".
  EXPECT_EQ(runs, GetParam().runs);
  expect_context_zero();
}

INSTANTIATE_TEST_SUITE_P(
    cases, engine_runs, testing::ValuesIn(finishing_cases),
    [](const testing::TestParamInfo<runs_case>& info) { return std::string(info.param.name); });

// What was handed over before the overflow stays; the offending run or field
// never reaches console_write, only the message does, and the engine stops.
const runs_case fatal_cases[] = {
    {"literal_257", [] { console_printf(literal_257.c_str()); }, {fatal_message}},
    {"literal_257_then_number", [] { console_printf((literal_257 + "%d").c_str(), 5); },
     {fatal_message}},
    {"second_run_257", [] { console_printf(("%d" + literal_257).c_str(), 5); },
     {"", "5", fatal_message}},
    {"number_width_257", [] { console_printf("x%257d", 5); }, {"x", fatal_message}},
    {"string_width_257", [] { console_printf("x%257s", "ab"); }, {"x", fatal_message}},
    {"string_of_257", [] { console_printf("x%s", literal_257.c_str()); }, {"x", fatal_message}},
    {"character_width_257", [] { console_printf("x%-257c", 'c'); }, {"x", fatal_message}},
};

class engine_fatal_runs : public testing::TestWithParam<runs_case> {};

TEST_P(engine_fatal_runs, ends_with_the_message_alone_and_never_returns) {
  // The recording console_write returns even for the message, so the throw has to come from the
  // engine's own stop.
  EXPECT_THROW(record(GetParam().print), console_spin_reached);
  // The message is the last entry, with no termination after it. For "%d" and 257 letters the runs
  // are "", "5" and the message.
  EXPECT_EQ(runs, GetParam().runs);
  expect_context_zero();
}

INSTANTIATE_TEST_SUITE_P(
    cases, engine_fatal_runs, testing::ValuesIn(fatal_cases),
    [](const testing::TestParamInfo<runs_case>& info) { return std::string(info.param.name); });

}  // namespace
