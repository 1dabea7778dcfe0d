// The report a person or a script gets: the JSON summary, the program's
// console, verdict and exit code, and the memory dumps.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board.h"
#include "board_test_support.h"

namespace {

using board_test::program;

// Checks what leaves the board as text: the JSON that board::to_json builds in-process, then the
// command-line program run as a child through the shell. run_cli captures the exit status, stdout
// and stderr by way of scratch files, and both the cli_exit cases and the last test build on it.
// Verdicts and error messages are looked for on stderr, the console on stdout, and the files named
// by --json and --dump are read back from disk. The scratch names are fixed within a process, so
// its runs must follow one another and not overlap.
TEST(json_summary, folds_the_cache_log_and_escapes_console_bytes) {
  const board::run_result r = board::run(program("smc_writeback_invalidate"), board::config{});
  const std::string json = board::to_json(r);
  EXPECT_NE(json.find("\"end\": \"halt\""), std::string::npos);
  EXPECT_NE(json.find("\"pc\": \"0x80100038\""), std::string::npos);
  // Two lines with operations 0x15 and 0x10 on each make four cache events. The summary folds them
  // into one entry that names each operation and its pc once, with the first line and a line count
  // of 2.
  EXPECT_NE(json.find("{\"kind\": \"cache\", \"ops\": [\"0x00000015\", \"0x00000010\"], \"pcs\": [\"0x8006002c\", "
                      "\"0x80060030\"], \"first_line\": \"0x80100000\", \"lines\": 2}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"kind\": \"sync\", \"pc\": \"0x80060040\", \"count\": 1}"), std::string::npos);
  EXPECT_NE(json.find("\"written\": [[\"0x80100000\", \"0x80100040\"]]"), std::string::npos);
  EXPECT_NE(json.find("\"t0\": \"0x600dc0de\""), std::string::npos);
  EXPECT_NE(json.find("\"instructions\": " + std::to_string(r.instructions) + ","), std::string::npos);

  board::run_result console_only;
  console_only.console = std::string("a\"\\\r\n\x01\xff", 7);
  EXPECT_NE(board::to_json(console_only).find("\"console\": \"a\\\"\\\\\\r\\n\\u0001\\u00ff\""), std::string::npos);
}

struct cli_run {
  int exit_code;
  std::string out, err;
};

// Through the shell: the arguments come after the program's own redirections,
// so that one of theirs (>/dev/full) wins; before_program runs first in the
// same shell (a ulimit).
cli_run run_cli(const std::string& arguments, const std::string& before_program = "") {
  const std::string out = board_test::scratch("cli.out"), err = board_test::scratch("cli.err");
  const std::string command =
      before_program + "'" + LARKSPAN_BOARD_CLI + "' >" + out + " 2>" + err + " " + arguments;
  const int status = std::system(command.c_str());
  cli_run result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}, {}};
  const auto o = board_test::read_file(out), e = board_test::read_file(err);
  result.out.assign(o.begin(), o.end());
  result.err.assign(e.begin(), e.end());
  std::remove(out.c_str());
  std::remove(err.c_str());
  return result;
}

struct exit_case {
  const char* name;
  std::string arguments;
  int exit_code;
  std::string verdict_start;
  // A file the run must have written, with these bytes; removed after.
  std::string written = {};
  std::vector<uint8_t> written_bytes = {};
};

class cli_exit : public testing::TestWithParam<exit_case> {};

TEST_P(cli_exit, tells_the_end_by_its_exit_code_and_verdict) {
  const cli_run r = run_cli(GetParam().arguments);
  EXPECT_EQ(r.exit_code, GetParam().exit_code) << r.err;
  EXPECT_EQ(r.err.rfind(GetParam().verdict_start, 0), 0u) << r.err;
  if (GetParam().exit_code < 64) {
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  if (!GetParam().written.empty()) {
    EXPECT_EQ(board_test::read_file(GetParam().written), GetParam().written_bytes) << GetParam().written;
    std::remove(GetParam().written.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(
    ends, cli_exit,
    testing::Values(
        exit_case{"handoff", program("handoff"), 0, "board: hand-off to 0x80060000 after 185 instructions"},
        exit_case{"halt", program("halt"), 1, "board: halt at 0x80060000 after 0 instructions"},
        exit_case{"fault", program("smc_no_maintenance"), 2,
                  "board: fault at 0x80100000 after 88 instructions: stale instruction fetch at 0x80100000"},
        exit_case{"limit", "--limit 100 " + program("endless_loop"), 3,
                  "board: instruction limit reached at 0x"},
        exit_case{"stop_at", "--stop-at 0x80061000 " + program("handoff"), 4,
                  "board: stop at 0x80061000 after 8 instructions"},
        exit_case{"usage", "--limit", 64, "larkspan-board: --limit: missing value"},
        exit_case{"unknown_option", "--frobnicate " + program("halt"), 64, "larkspan-board: unknown option --frobnicate"},
        exit_case{"bad_config", "--load-address 0x80000002 " + program("halt"), 64,
                  "larkspan-board: load address 0x80000002 is not word-aligned"},
        exit_case{"physical_load_address", "--load-address 0x00060000 " + program("halt"), 64,
                  "larkspan-board: load address 0x00060000 is not a kseg0 or kseg1 address"},
        exit_case{"bad_file", "/dev/zero", 65, "larkspan-board: /dev/zero: is not a regular file"},
        // Standard output is an output like any file: a full disk fails it.
        exit_case{"help_to_a_full_disk", "--help >/dev/full", 64, "larkspan-board: standard output: cannot write"},
        exit_case{"summary_to_a_full_disk", "--json - " + program("handoff") + " >/dev/full", 64,
                  "board: hand-off to 0x80060000 after 185 instructions"},
        // RAM limits the image's size, so a RAM size the board cannot have
        // is refused as such, before the image is read.
        exit_case{"loader_progress_bad_ram_size", "--ram-size 4097 --loader-progress " + program("halt"), 64,
                  "larkspan-board: RAM size 4097 is not a multiple of 4096"},
        // An empty name stands for no file: refused, never skipped.
        exit_case{"empty_json_name", "--json '' " + program("halt"), 64, "larkspan-board: --json: no file name"},
        exit_case{"empty_image_name", "'' " + program("halt"), 64, "larkspan-board: empty boot image file name"},
        // Stderr is a file here, so no progress line shows, yet the range is checked.
        exit_case{"progress_off_a_terminal", "--progress 0x80000000:0x90000000 " + program("halt"), 64,
                  "larkspan-board: progress range 0x80000000 to 0x90000000 reaches beyond RAM"},
        exit_case{"progress_empty", "--progress 0x80000000:0x80000000 " + program("halt"), 64,
                  "larkspan-board: --progress: \"0x80000000:0x80000000\" is an empty range"},
        // Numbers are read exactly: a suffix's multiple never wraps, and no
        // space, sign or junk goes by; C's octal still reads as C reads it.
        exit_case{"suffix_past_the_limit", "--limit 18014398509481985K " + program("halt"), 64,
                  "larkspan-board: --limit: \"18014398509481985K\" is not a number up to 18446744073709551615"},
        exit_case{"ram_size_suffix_past_the_limit", "--ram-size 17592186044480M " + program("halt"), 64,
                  "larkspan-board: --ram-size: \"17592186044480M\" is not a number up to 4294967295"},
        // The suffixes are uppercase only, as make-boot-image takes them too.
        exit_case{"lowercase_suffix", "--ram-size 64m " + program("halt"), 64,
                  "larkspan-board: --ram-size: \"64m\" is not a number up to 4294967295"},
        exit_case{"space_and_sign", "--limit ' -1' " + program("halt"), 64,
                  "larkspan-board: --limit: \" -1\" is not a number up to 18446744073709551615"},
        exit_case{"plus_sign", "--args 1,2,+3,4 " + program("halt"), 64,
                  "larkspan-board: --args: \"+3\" is not a number up to 4294967295"},
        exit_case{"octal_stop_at", "--stop-at 020001410000 " + program("handoff"), 4,
                  "board: stop at 0x80061000 after 8 instructions"},
        exit_case{"progress_with_a_total", "--progress 0x80060000:0x80070000:100 " + program("halt"), 1,
                  "board: halt at 0x80060000 after 0 instructions"},
        // Only the first two colons part a dump's fields: the rest is the name.
        exit_case{"dump_name_with_a_colon",
                  "--dump 0x80060000:4:" + board_test::scratch("d:1.bin") + " " + program("halt"), 1,
                  "board: halt at 0x80060000 after 0 instructions", board_test::scratch("d:1.bin"),
                  {0x10, 0x00, 0xff, 0xff}},
        exit_case{"fill_of_odd_hex_digits", "--fill abc " + program("halt"), 64,
                  "larkspan-board: --fill: \"abc\" is not an even number of hex digits"},
        // The outputs are checked before the image is read (alone, /dev/zero
        // is refused with 65).
        exit_case{"summary_unwritable_before_the_image", "--json /nonexistent/s.json /dev/zero", 64,
                  "larkspan-board: /nonexistent/s.json: "}),
    [](const testing::TestParamInfo<exit_case>& info) { return std::string(info.param.name); });

TEST(cli, prints_the_console_and_writes_the_summary_and_dumps) {
  const std::string json = board_test::scratch("summary.json"), dump = board_test::scratch("code.bin");
  // --dump takes address:length:path. 0xa0100000 is the kseg1 view of 0x80100000, so the 64 bytes
  // are the two lines the program filled.
  const cli_run r = run_cli("--run-kernel --args 1,2,3,0xfedcba98 --json " + json + " --dump 0xa0100000:64:" + dump +
                            " " + program("smc_writeback_invalidate"));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const auto summary = board_test::read_file(json);
  const std::string text(summary.begin(), summary.end());
  EXPECT_NE(text.find("\"a3\": \"0xfedcba98\""), std::string::npos) << text;
  // The dump holds the code the program copied: lui t0, 0x600d first.
  const auto bytes = board_test::read_file(dump);
  ASSERT_EQ(bytes.size(), 64u);
  // Memory is dumped in the board's big-endian order: 0x3c08600d gives 3c 08 60 0d.
  EXPECT_EQ(bytes[0], 0x3c);
  EXPECT_EQ(bytes[2], 0x60);
  EXPECT_EQ(bytes[3], 0x0d);
  std::remove(json.c_str());
  std::remove(dump.c_str());

  const cli_run polled = run_cli("--uart-busy-polls 2 " + program("uart_busy_poll"));
  EXPECT_EQ(polled.out, "polled output 0123456789\r\n");
}

// The image is one the board's RAM would hold, but the host has too little
// memory to read it into.
TEST(cli, ends_with_a_message_when_the_host_runs_out_of_memory) {
  const std::string image = board_test::scratch("large.elf");
  board_test::write_file(image, {});
  ASSERT_EQ(truncate(image.c_str(), 300 << 20), 0);  // sparse
  const cli_run r = run_cli("--ram-size 384M --loader-progress " + image, "ulimit -v 200000; ");
  EXPECT_EQ(r.exit_code, 64) << r.err;
  EXPECT_EQ(r.err, "larkspan-board: " + image + ": 314572800 bytes, more than this host can hold in memory\n");
  std::remove(image.c_str());
}

}  // namespace
