// Bad input to make-boot-image and larkspan-board from the command line: each
// is refused with a message that names the file and the fault, a non-zero
// exit, and no output left behind, whole or in part.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/image/image_test_support.h"
#include "tests/lzma/test_encoder.h"

namespace {

using bytes = std::vector<uint8_t>;

// Inputs in in/, outputs in out/ (which already holds an earlier build's
// file), the tools' TMPDIR in tmp/.
struct scratch {
  temp_directory root;
  std::string in = root.file("in");
  std::string out = root.file("out");
  std::string tmp = root.file("tmp");
  scratch() {
    for (const std::string& directory : {in, out, tmp}) {
      mkdir(directory.c_str(), 0700);
    }
    write_file(out + "/boot.elf", {'o', 'l', 'd'});
  }
};

// Every name in the directory with its bytes; a directory as "<dir>".
std::map<std::string, bytes> snapshot(const std::string& directory) {
  std::map<std::string, bytes> entries;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    entries[name] = entry.is_directory() ? bytes{'<', 'd', 'i', 'r', '>'} : read_file(entry.path().string());
  }
  return entries;
}

// chmod 000 stops reads unless the tests run as root, as they do in CI.
bool make_unreadable(const std::string& path) {
  chmod(path.c_str(), 0);
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    return true;
  }
  close(fd);
  return false;
}

struct bad_input {
  const char* name;
  // Makes the bad input in s and returns the command's arguments.
  std::function<std::vector<std::string>(const scratch& s)> arrange;
  int status;
  // Each must appear in the message; "{in}", "{out}" stand for the directories.
  std::vector<std::string> mentions;
  // A file in in/ to make unreadable first; empty: none.
  std::string unreadable = "";
};

std::string expand(std::string text, const scratch& s) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{in}", s.in}, {"{out}", s.out}}) {
    for (size_t at; (at = text.find(key)) != std::string::npos;) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

void expect_refused(const bad_input& c, const std::string& program) {
  const scratch s;
  const std::vector<std::string> arguments = c.arrange(s);
  if (!c.unreadable.empty() && !make_unreadable(s.in + "/" + c.unreadable)) {
    GTEST_SKIP() << "chmod 000 does not stop reads here (running as root)";
  }
  const auto before = snapshot(s.out);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const command_result run = run_command(argv, s.tmp);
  EXPECT_EQ(run.status, c.status) << run.err;
  for (const std::string& mention : c.mentions) {
    const std::string text = expand(mention, s);
    EXPECT_NE(run.err.find(text), std::string::npos) << "'" << text << "' missing in: " << run.err;
  }
  EXPECT_EQ(snapshot(s.out), before) << "the output directory changed";
  EXPECT_TRUE(std::filesystem::is_empty(s.tmp)) << "left in TMPDIR";
}

// --- make-boot-image --------------------------------------------------------

std::string small_kernel(const scratch& s) {
  const std::string path = s.in + "/kernel.bin";
  write_file(path, random_bytes(700, 21));
  return path;
}

std::vector<std::string> outputs(const scratch& s) {
  return {"-o", s.out + "/boot.elf", "--raw", s.out + "/boot.bin"};
}

std::vector<std::string> with(std::vector<std::string> first, const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

const bad_input image_tool_cases[] = {
    {"unreadable_kernel",
     [](const scratch& s) { return with(outputs(s), {small_kernel(s)}); }, 1,
     {"{in}/kernel.bin", "Permission denied"}, "kernel.bin"},
    {"packed_missing",
     [](const scratch& s) { return with(outputs(s), {"--packed", s.in + "/none.lzma"}); }, 1,
     {"{in}/none.lzma", "No such file or directory"}},
    {"packed_empty",
     [](const scratch& s) {
       write_file(s.in + "/empty.lzma", {});
       return with(outputs(s), {"--packed", s.in + "/empty.lzma"});
     },
     1, {"{in}/empty.lzma", "empty (0 bytes)"}},
    {"packed_directory",
     [](const scratch& s) {
       mkdir((s.in + "/dir.lzma").c_str(), 0700);
       return with(outputs(s), {"--packed", s.in + "/dir.lzma"});
     },
     1, {"{in}/dir.lzma", "is a directory"}},
    {"packed_unreadable",
     [](const scratch& s) {
       write_file(s.in + "/p.lzma", {0x5d, 0, 0, 1, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
       return with(outputs(s), {"--packed", s.in + "/p.lzma"});
     },
     1, {"{in}/p.lzma", "Permission denied"}, "p.lzma"},
    {"output_in_missing_directory",
     [](const scratch& s) {
       return std::vector<std::string>{"-o", s.out + "/none/boot.elf", "--raw", s.out + "/boot.bin", small_kernel(s)};
     },
     1, {"{out}/none/boot.elf", "No such file or directory"}},
    {"output_is_a_directory",
     [](const scratch& s) {
       mkdir((s.out + "/image.elf").c_str(), 0700);
       return std::vector<std::string>{"-o", s.out + "/image.elf", "--raw", s.out + "/boot.bin", small_kernel(s)};
     },
     1, {"{out}/image.elf", "is a directory"}},
    {"raw_in_missing_directory",
     [](const scratch& s) {
       return std::vector<std::string>{"-o", s.out + "/boot.elf", "--raw", s.out + "/none/boot.bin", small_kernel(s)};
     },
     1, {"{out}/none/boot.bin", "No such file or directory"}},
    {"raw_is_a_directory",
     [](const scratch& s) {
       mkdir((s.out + "/raw").c_str(), 0700);
       return std::vector<std::string>{"-o", s.out + "/boot.elf", "--raw", s.out + "/raw", small_kernel(s)};
     },
     1, {"{out}/raw", "is a directory"}},
    {"linked_loader_in_missing_directory",
     [](const scratch& s) { return with(outputs(s), {"--loader-elf", s.out + "/none/l.elf", small_kernel(s)}); }, 1,
     {"{out}/none/l.elf", "No such file or directory"}},
    {"raw_image_over_its_own_kernel",
     [](const scratch& s) {
       // -o k.elf puts the raw image at k.bin: the kernel itself.
       write_file(s.out + "/k.bin", random_bytes(700, 22));
       return std::vector<std::string>{"-o", s.out + "/k.elf", s.out + "/k.bin"};
     },
     1, {"{out}/k.bin", "overwrite"}},
    // Two outputs, or an output and the input, that are one file: compared as
    // files, whether the file is there yet or not.
    {"linked_loader_is_the_boot_image",
     [](const scratch& s) {
       return std::vector<std::string>{"-o", s.out + "/same.elf", "--raw", s.out + "/boot.bin", "--loader-elf",
                                       s.out + "/same.elf", small_kernel(s)};
     },
     2, {"--loader-elf {out}/same.elf: is the same file as -o {out}/same.elf"}},
    {"linked_loader_is_the_raw_image",
     [](const scratch& s) {
       return std::vector<std::string>{"-o", s.out + "/boot.elf", "--raw", s.out + "/x.bin", "--loader-elf",
                                       s.out + "/x.bin", small_kernel(s)};
     },
     2, {"--loader-elf {out}/x.bin: is the same file as --raw {out}/x.bin"}},
    {"raw_is_the_boot_image_through_dot",
     [](const scratch& s) {
       return std::vector<std::string>{"-o", s.out + "/a.elf", "--raw", s.out + "/./a.elf", small_kernel(s)};
     },
     2, {"--raw {out}/./a.elf: is the same file as -o {out}/a.elf"}},
    {"raw_is_the_boot_image_through_dot_dot",
     [](const scratch& s) {
       return std::vector<std::string>{"-o", s.out + "/boot.elf", "--raw", s.out + "/../out/boot.elf",
                                       small_kernel(s)};
     },
     2, {"--raw {out}/../out/boot.elf: is the same file as -o {out}/boot.elf"}},
    {"raw_is_the_boot_image_through_a_linked_directory",
     [](const scratch& s) {
       symlink(".", (s.out + "/here").c_str());
       return std::vector<std::string>{"-o", s.out + "/a.elf", "--raw", s.out + "/here/a.elf", small_kernel(s)};
     },
     2, {"--raw {out}/here/a.elf: is the same file as -o {out}/a.elf"}},
    {"raw_is_the_boot_image_through_a_symbolic_link",
     [](const scratch& s) {
       symlink("boot.elf", (s.out + "/link.elf").c_str());
       return std::vector<std::string>{"-o", s.out + "/boot.elf", "--raw", s.out + "/link.elf", small_kernel(s)};
     },
     2, {"--raw {out}/link.elf: is the same file as -o {out}/boot.elf"}},
    {"linked_loader_is_a_hard_link_of_the_boot_image",
     [](const scratch& s) {
       link((s.out + "/boot.elf").c_str(), (s.out + "/hard.elf").c_str());
       return with(outputs(s), {"--loader-elf", s.out + "/hard.elf", small_kernel(s)});
     },
     2, {"--loader-elf {out}/hard.elf: is the same file as -o {out}/boot.elf"}},
    {"linked_loader_is_the_packed_kernel",
     [](const scratch& s) {
       write_file(s.out + "/p.lzma", {0x5d, 0, 0, 1, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
       return with(outputs(s), {"--loader-elf", s.out + "/./p.lzma", "--packed", s.out + "/p.lzma"});
     },
     1, {"--loader-elf {out}/./p.lzma: is the same file as --packed {out}/p.lzma, which it would overwrite"}},
};

class make_boot_image_refuses : public testing::TestWithParam<bad_input> {};

TEST_P(make_boot_image_refuses, naming_the_file_and_leaving_nothing) { expect_refused(GetParam(), MAKE_BOOT_IMAGE); }

INSTANTIATE_TEST_SUITE_P(inputs, make_boot_image_refuses, testing::ValuesIn(image_tool_cases),
                         [](const testing::TestParamInfo<bad_input>& info) { return std::string(info.param.name); });

// --- larkspan-board ---------------------------------------------------------

// A real boot image of this build, made once.
const bytes& good_image() {
  static const bytes image = [] {
    const temp_directory work;
    const command_result made = run_make_boot_image(
        {"-o", work.file("boot.elf"), "--raw", work.file("boot.bin"), TEST_KERNEL_DIR "/test-kernel.bin"});
    EXPECT_EQ(made.status, 0) << made.err;
    return read_file(work.file("boot.elf"));
  }();
  return image;
}

void put_be(bytes& file, size_t offset, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) {
    file.at(offset + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
  }
}

// The board's command with a summary and a dump asked for in out/, so that
// anything written shows; the image last.
std::vector<std::string> board_arguments(const scratch& s, const std::string& image) {
  return {"--json", s.out + "/summary.json", "--dump", "0x80060000:64:" + s.out + "/kernel.bin", image};
}

// The good image damaged in place as image.elf in in/.
std::function<std::vector<std::string>(const scratch&)> damaged(std::function<void(bytes&)> damage) {
  return [damage](const scratch& s) {
    bytes file = good_image();
    damage(file);
    write_file(s.in + "/image.elf", file);
    return board_arguments(s, s.in + "/image.elf");
  };
}

const bad_input board_cases[] = {
    {"missing", [](const scratch& s) { return board_arguments(s, s.in + "/none.elf"); }, 65,
     {"larkspan-board: {in}/none.elf: cannot open: No such file or directory"}},
    {"empty", damaged([](bytes& f) { f.clear(); }), 65, {"larkspan-board: {in}/image.elf: not an ELF file"}},
    {"directory",
     [](const scratch& s) {
       mkdir((s.in + "/dir.elf").c_str(), 0700);
       return board_arguments(s, s.in + "/dir.elf");
     },
     65, {"larkspan-board: {in}/dir.elf: is a directory"}},
    {"unreadable", damaged([](bytes&) {}), 65, {"{in}/image.elf: cannot open: Permission denied"},
     "image.elf"},
    {"not_elf", damaged([](bytes& f) { f = {'k', 'e', 'r', 'n', 'e', 'l', '\n'}; }), 65,
     {"larkspan-board: {in}/image.elf: not an ELF file"}},
    {"truncated_in_the_header", damaged([](bytes& f) { f.resize(30); }), 65,
     {"larkspan-board: {in}/image.elf: truncated: 30 bytes"}},
    {"truncated_in_the_segment", damaged([](bytes& f) { f.resize(0x1000 + 100); }), 65,
     {"larkspan-board: {in}/image.elf: truncated: the segment ends at byte"}},
    {"machine_x86", damaged([](bytes& f) { put_be(f, 18, 62, 2); }), 65,
     {"larkspan-board: {in}/image.elf: not a MIPS file (machine 62)"}},
    {"little_endian", damaged([](bytes& f) { f.at(5) = 1; }), 65,
     {"larkspan-board: {in}/image.elf: not big-endian (data encoding 1)"}},
    {"segment_outside_ram",
     damaged([](bytes& f) {
       put_be(f, 24, 0x84000000, 4);  // the entry moves with the segment
       put_be(f, 60, 0x84000000, 4);
     }),
     65, {"larkspan-board: {in}/image.elf: segment at 0x84000000", "lies outside RAM"}},
    {"summary_in_missing_directory",
     [](const scratch& s) {
       write_file(s.in + "/image.elf", good_image());
       return std::vector<std::string>{"--dump", "0x80060000:64:" + s.out + "/kernel.bin", "--json",
                                       s.out + "/none/summary.json", s.in + "/image.elf"};
     },
     64, {"larkspan-board: {out}/none/summary.json", "No such file or directory"}},
    {"summary_is_a_directory",
     [](const scratch& s) {
       write_file(s.in + "/image.elf", good_image());
       mkdir((s.out + "/summary.json").c_str(), 0700);
       return board_arguments(s, s.in + "/image.elf");
     },
     64, {"larkspan-board: {out}/summary.json: is a directory"}},
    {"dump_in_missing_directory",
     [](const scratch& s) {
       write_file(s.in + "/image.elf", good_image());
       return std::vector<std::string>{"--json", s.out + "/summary.json", "--dump",
                                       "0x80060000:64:" + s.out + "/none/kernel.bin", s.in + "/image.elf"};
     },
     64, {"larkspan-board: {out}/none/kernel.bin", "No such file or directory"}},
};

class board_refuses : public testing::TestWithParam<bad_input> {};

TEST_P(board_refuses, naming_the_file_and_leaving_nothing) { expect_refused(GetParam(), LARKSPAN_BOARD_CLI); }

INSTANTIATE_TEST_SUITE_P(inputs, board_refuses, testing::ValuesIn(board_cases),
                         [](const testing::TestParamInfo<bad_input>& info) { return std::string(info.param.name); });

// --- the bench commands and the campaign's work directory -------------------

struct command_case {
  const char* program;
  bad_input input;
};

// "hello" packed by the test encoder as p.lzma, with header_size in its
// header, and the bytes it unpacks to as k.bin; the bench's three arguments.
std::vector<std::string> packed_hello(const scratch& s, uint64_t header_size) {
  lzma_test::test_encoder stream(1, 2, 2);
  stream.literals("hello");
  bytes packed = lzma_test::make_header(lzma_test::property_byte(1, 2, 2), 1 << 16, header_size);
  const bytes body = stream.finish();
  packed.insert(packed.end(), body.begin(), body.end());
  write_file(s.in + "/p.lzma", packed);
  write_file(s.in + "/k.bin", stream.unpacked());
  return {"hello", s.in + "/p.lzma", s.in + "/k.bin"};
}

// Through the shell, for the one thing it does here: the command's standard
// output on a full device.
constexpr const char* shell = "/bin/sh";
std::vector<std::string> onto_a_full_device(const char* program, const std::vector<std::string>& arguments) {
  return with({"-c", "exec \"$0\" \"$@\" >/dev/full", program}, arguments);
}

const command_case command_cases[] = {
    {LZMA_DECODE_BENCH,
     {"lzma_decode_bench_packed_is_a_directory",
      [](const scratch& s) {
        packed_hello(s, 5);
        mkdir((s.in + "/dir.lzma").c_str(), 0700);
        return std::vector<std::string>{"hello", s.in + "/dir.lzma", s.in + "/k.bin"};
      },
      1, {"lzma_decode_bench: {in}/dir.lzma: is a directory"}}},
    {LZMA_DECODE_BENCH,
     {"lzma_decode_bench_unpacked_is_a_device",
      [](const scratch& s) {
        std::vector<std::string> arguments = packed_hello(s, 5);
        arguments[2] = "/dev/null";
        return arguments;
      },
      1, {"lzma_decode_bench: /dev/null: not a regular file"}}},
    {LZMA_DECODE_BENCH,
     {"lzma_decode_bench_packed_unreadable", [](const scratch& s) { return packed_hello(s, 5); }, 1,
      {"lzma_decode_bench: {in}/p.lzma: cannot open: Permission denied"}, "p.lzma"}},
    {LZMA_DECODE_BENCH,
     {"lzma_decode_bench_runs_with_junk",
      [](const scratch& s) { return with({"--runs", "3x"}, packed_hello(s, 5)); }, 1,
      {"lzma_decode_bench: --runs 3x: expected a whole number from 1 to 1000"}}},
    // All 0xFF, "unknown": its low half alone would size a 4 GiB buffer.
    {LZMA_DECODE_BENCH,
     {"lzma_decode_bench_size_unknown", [](const scratch& s) { return packed_hello(s, UINT64_MAX); }, 1,
      {"lzma_decode_bench: {in}/p.lzma: the header says the unpacked size is unknown"}}},
    {LZMA_DECODE_BENCH,
     {"lzma_decode_bench_size_differs_from_the_unpacked_file",
      [](const scratch& s) { return packed_hello(s, 0x017a0000); }, 1,
      {"lzma_decode_bench: {in}/p.lzma: the header's unpacked size 24772608 differs from the 5 bytes of "
       "{in}/k.bin"}}},
    {shell,
     {"lzma_decode_bench_standard_output_full",
      [](const scratch& s) { return onto_a_full_device(LZMA_DECODE_BENCH, packed_hello(s, 5)); }, 1,
      {"lzma_decode_bench: standard output: cannot write: No space left on device"}}},
    {BOARD_BENCH,
     {"board_bench_linked_loader_is_a_directory",
      [](const scratch& s) {
        write_file(s.in + "/image.elf", good_image());
        mkdir((s.in + "/linked.elf").c_str(), 0700);
        return std::vector<std::string>{"--image", "small", s.in + "/image.elf", s.in + "/linked.elf"};
      },
      1, {"board_bench: {in}/linked.elf: is a directory"}}},
    {shell,
     {"board_bench_standard_output_full",
      [](const scratch& s) {
        const command_result made =
            run_make_boot_image({"-o", s.in + "/image.elf", "--raw", s.in + "/image.bin", "--loader-elf",
                                 s.in + "/linked.elf", TEST_KERNEL_DIR "/test-kernel.bin"});
        EXPECT_EQ(made.status, 0) << made.err;
        return onto_a_full_device(BOARD_BENCH, {"--image", "small", s.in + "/image.elf", s.in + "/linked.elf"});
      },
      1, {"board_bench: standard output: cannot write: No space left on device"}}},
    // out/ already holds a file; an image-0001.elf there would be taken for
    // the run's own and removed once that image passed.
    {CORRUPTION_CAMPAIGN,
     {"corruption_campaign_work_not_empty",
      [](const scratch& s) {
        write_file(s.out + "/image-0001.elf", {'m', 'i', 'n', 'e'});
        return std::vector<std::string>{"--count", "1", "--work", s.out};
      },
      2, {"corruption-campaign: --work {out}: holds entries; it must be an empty or new directory"}}},
    {CORRUPTION_CAMPAIGN,
     {"corruption_campaign_work_is_a_file",
      [](const scratch& s) { return std::vector<std::string>{"--count", "1", "--work", s.out + "/boot.elf"}; }, 2,
      {"corruption-campaign: --work {out}/boot.elf: not a directory"}}},
    {CORRUPTION_CAMPAIGN,
     {"corruption_campaign_count_with_junk",
      [](const scratch& s) { return std::vector<std::string>{"--count", "12x", "--work", s.out + "/new"}; }, 2,
      {"corruption-campaign: --count 12x: expected a whole number from 1 to 18446744073709551615"}}},
    {CORRUPTION_CAMPAIGN,
     {"corruption_campaign_seed_past_64_bits",
      [](const scratch& s) {
        return std::vector<std::string>{"--seed", "18446744073709551616", "--work", s.out + "/new"};
      },
      2, {"corruption-campaign: --seed 18446744073709551616: expected a whole number from 0 to 18446744073709551615"}}},
    // A whole run of one image: its work directory goes into TMPDIR and is
    // removed, since the image passes.
    {shell,
     {"corruption_campaign_standard_output_full",
      [](const scratch&) { return onto_a_full_device(CORRUPTION_CAMPAIGN, {"--count", "1"}); }, 2,
      {"corruption-campaign: standard output: cannot write: No space left on device"}}},
};

class command_refuses : public testing::TestWithParam<command_case> {};

TEST_P(command_refuses, naming_the_file_and_leaving_nothing) { expect_refused(GetParam().input, GetParam().program); }

INSTANTIATE_TEST_SUITE_P(inputs, command_refuses, testing::ValuesIn(command_cases),
                         [](const testing::TestParamInfo<command_case>& info) {
                           return std::string(info.param.input.name);
                         });

}  // namespace
