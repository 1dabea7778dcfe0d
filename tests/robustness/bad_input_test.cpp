// Bad input to make-boot-image and larkspan-board from the command line: each
// is refused with a message that names the file and the fault, a non-zero
// exit, and no output left behind, whole or in part.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/image/image_test_support.h"
#include "tests/lzma/test_encoder.h"

namespace {

using bytes = std::vector<uint8_t>;

// Inputs in in/, outputs in out/ (which already holds an earlier build's
// file), the tools' TMPDIR in tmp/.
struct scratch {
  // root stands first because members are initialized in declaration order and the three paths
  // below are built from it.
  temp_directory root;
  std::string in = root.file("in");
  std::string out = root.file("out");
  std::string tmp = root.file("tmp");
  scratch() {
    // The directories have to exist before the old boot.elf is written below and before a case
    // puts files in them.
    for (const std::string& directory : {in, out, tmp}) {
      mkdir(directory.c_str(), 0700);
    }
    // Known old content makes a refused run that truncates, replaces or removes the file show up
    // in the snapshot. The symbolic link and hard link cases also need this file to exist.
    write_file(out + "/boot.elf", {'o', 'l', 'd'});
  }
};

// Every name in the directory with its bytes; a directory as "<dir>", a
// symbolic link as "-> " and where it leads.
std::map<std::string, bytes> snapshot(const std::string& directory) {
  std::map<std::string, bytes> entries;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      const std::string target = "-> " + std::filesystem::read_symlink(entry.path()).string();
      entries[name] = bytes(target.begin(), target.end());
    } else {
      entries[name] = entry.is_directory() ? bytes{'<', 'd', 'i', 'r', '>'} : read_file(entry.path().string());
    }
  }
  return entries;
}

// chmod 000 stops reads unless the tests run as root, as they do in CI.
bool make_unreadable(const std::string& path) {
  chmod(path.c_str(), 0);
  // Trying the open, rather than looking at the user id, answers the question that matters:
  // whether a read is really stopped.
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
  // The command's working directory ("{in}", "{out}"); empty: the test's.
  std::string cwd = "";
};

// A failing row names itself, not its bytes.
void PrintTo(const bad_input& c, std::ostream* out) { *out << c.name; }

// Replaces every placeholder and leaves the rest as it is, so "{out}/./a.elf" keeps its "/./" and
// the message must quote the path as it was typed. The search starts again from the front after
// each replacement, which relies on the scratch paths not containing a placeholder themselves.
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
  const command_result run = run_command(argv, s.tmp, expand(c.cwd, s));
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
  // Writes the kernel as a side effect and returns its path, so a case can call this right inside
  // its argument list.
  const std::string path = s.in + "/kernel.bin";
  write_file(path, random_bytes(700, 21));
  return path;
}

// boot.elf is there already and boot.bin is not, so a run that wrongly went ahead would change one
// file and add another.
std::vector<std::string> outputs(const scratch& s) {
  return {"-o", s.out + "/boot.elf", "--raw", s.out + "/boot.bin"};
}

// first is taken by value and extended, so the added arguments follow the outputs.
std::vector<std::string> with(std::vector<std::string> first, const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

const bad_input image_tool_cases[] = {
    // Last, so that no word follows to be taken for its value.
    {"option_without_its_value_last", [](const scratch& s) { return with(outputs(s), {small_kernel(s), "--lc"}); }, 2,
     {"--lc: needs a value", "usage:"}},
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
    // Relative names reach files from the working directory, as any other.
    {"raw_is_the_boot_image_by_relative_names",
     [](const scratch& s) { return std::vector<std::string>{"-o", "a.elf", "--raw", "./a.elf", small_kernel(s)}; }, 2,
     {"--raw ./a.elf: is the same file as -o a.elf"}, "", "{out}"},
    {"raw_is_the_boot_image_by_an_absolute_and_a_relative_name",
     [](const scratch& s) { return std::vector<std::string>{"-o", "a.elf", "--raw", s.out + "/a.elf", small_kernel(s)}; },
     2, {"--raw {out}/a.elf: is the same file as -o a.elf"}, "", "{out}"},
    {"linked_loader_is_the_boot_image_by_relative_names",
     [](const scratch& s) { return std::vector<std::string>{"-o", "b.elf", "--loader-elf", "./b.elf", small_kernel(s)}; },
     2, {"--loader-elf ./b.elf: is the same file as -o b.elf"}, "", "{out}"},
    // A link is followed only where open() would follow it; one that leads
    // nowhere is refused and stays as it is, never replaced by a file.
    {"raw_is_a_link_that_leads_nowhere",
     [](const scratch& s) {
       symlink("nowhere.bin", (s.out + "/boot.bin").c_str());
       return with(outputs(s), {small_kernel(s)});
     },
     1, {"{out}/boot.bin: a symbolic link that leads to no file"}},
    {"boot_image_is_a_link_loop",
     [](const scratch& s) {
       symlink("loop2", (s.out + "/loop1").c_str());
       symlink("loop1", (s.out + "/loop2").c_str());
       return std::vector<std::string>{"-o", s.out + "/loop1", "--raw", s.out + "/boot.bin", small_kernel(s)};
     },
     1, {"{out}/loop1: cannot open for writing: Too many levels of symbolic links"}},
    {"raw_names_a_descriptor_that_is_not_open",
     [](const scratch& s) { return with(outputs(s), {"--raw", "/proc/self/fd/987", small_kernel(s)}); }, 1,
     {"/proc/self/fd/987: names a descriptor this program does not have open"}},
    {"boot_image_is_a_loader_object",
     [](const scratch& s) {
       write_file(s.out + "/startup.o", read_file(STARTUP_OBJECT));
       return std::vector<std::string>{"--loader-objects", s.out + "/startup.o," STAND_IN_BOOT_MAIN_OBJECT, "-o",
                                       s.out + "/./startup.o", "--raw", s.out + "/boot.bin", small_kernel(s)};
     },
     1, {"-o {out}/./startup.o: is the same file as --loader-objects {out}/startup.o, which it would overwrite"}},
};

// A fixture type for each tool keeps the two tables in separate suites.
class make_boot_image_refuses : public testing::TestWithParam<bad_input> {};

TEST_P(make_boot_image_refuses, naming_the_file_and_leaving_nothing) { expect_refused(GetParam(), MAKE_BOOT_IMAGE); }

// The row's name becomes part of the test's name, so it must be unique in its table and use only
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(inputs, make_boot_image_refuses, testing::ValuesIn(image_tool_cases),
                         [](const testing::TestParamInfo<bad_input>& info) { return std::string(info.param.name); });

// A file system of its own on a directory, small enough to fill up. Mounting
// needs root, as CI has; elsewhere the test that asks for one skips itself.
struct small_file_system {
  std::string path;
  bool mounted;
  small_file_system(const std::string& directory, size_t bytes) : path(directory) {
    mkdir(directory.c_str(), 0700);
    mounted = mount("tmpfs", directory.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
  }
  ~small_file_system() {
    if (mounted) {
      umount2(path.c_str(), MNT_DETACH);
    }
  }
  small_file_system(const small_file_system&) = delete;
  small_file_system& operator=(const small_file_system&) = delete;
};

size_t pages(size_t bytes) { return (bytes + 4095) / 4096; }

// A run that ran out of room: refused with the reason, and every file that
// was there before still there with its old bytes, with nothing beside it.
void expect_full_and_unchanged(const command_result& run, int status, const std::string& directory,
                               const std::map<std::string, bytes>& before) {
  EXPECT_EQ(run.status, status) << run.err;
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  EXPECT_EQ(snapshot(directory), before) << "an old file changed or a temporary file was left";
}

// A FIFO held open for reading and writing, so that a program's open of it
// does not wait for a reader and the bytes it writes wait in the pipe.
struct held_fifo {
  std::string path;
  int fd = -1;
  explicit held_fifo(const std::string& name) : path(name) {
    if (mkfifo(path.c_str(), 0600) == 0) {
      fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
    }
  }
  ~held_fifo() {
    if (fd >= 0) {
      close(fd);
    }
  }
  held_fifo(const held_fifo&) = delete;
  held_fifo& operator=(const held_fifo&) = delete;

  bytes waiting() const {
    bytes piped(1 << 16);
    const ssize_t got = read(fd, piped.data(), piped.size());
    piped.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return piped;
  }
  bool still_a_fifo() const {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
  }
};

// A build that fails on its second output leaves the first one's old file
// too, not a raw image of one kernel beside a boot image of another.
TEST(make_boot_image_outputs, a_build_that_fails_leaves_every_earlier_output_as_it_was) {
  const scratch s;
  const std::string kernel_b = s.in + "/kernel-b";
  write_file(s.in + "/kernel-a", random_bytes(2000, 31));
  write_file(kernel_b, random_bytes(2000, 32));
  for (const char* name : {"a", "b"}) {
    const std::string stem = s.in + "/" + name;
    ASSERT_EQ(run_make_boot_image({"-o", stem + ".elf", s.in + "/kernel-" + name}, s.tmp).status, 0);
  }
  const bytes old_image = read_file(s.in + "/a.elf");
  const bytes old_raw = read_file(s.in + "/a.bin");
  const size_t new_image_pages = pages(read_file(s.in + "/b.elf").size());
  const size_t new_raw_pages = pages(read_file(s.in + "/b.bin").size());
  ASSERT_GT(new_image_pages, pages(old_raw.size()));
  // Room for the old pair and one new raw image, not for the new boot image
  // beside it: a build that replaced the raw image first would then fail.
  const small_file_system full(s.out + "/full", 4096 * (pages(old_image.size()) + pages(old_raw.size()) + new_raw_pages));
  if (!full.mounted) {
    GTEST_SKIP() << "cannot mount a small file system here (not root)";
  }
  write_file(full.path + "/o.elf", old_image);
  write_file(full.path + "/o.bin", old_raw);
  const auto before = snapshot(full.path);
  expect_full_and_unchanged(run_make_boot_image({"-o", full.path + "/o.elf", kernel_b}, s.tmp), 1, full.path, before);
}

// A device or a FIFO named as an output is written into, as any program
// writes one; replacing it with a regular file would lose what it is.
TEST(make_boot_image_outputs, a_fifo_or_a_device_is_written_into_not_replaced) {
  const scratch s;
  const held_fifo fifo(s.out + "/raw.fifo");
  ASSERT_GE(fifo.fd, 0);
  const command_result run =
      run_make_boot_image({"-o", s.out + "/a.elf", "--raw", fifo.path, small_kernel(s)}, s.tmp);
  EXPECT_EQ(run.status, 0) << run.err;
  const bytes piped = fifo.waiting();
  EXPECT_TRUE(fifo.still_a_fifo()) << "the FIFO was replaced";
  // The raw image is the boot image file's one segment, at 0x1000.
  const bytes image = read_file(s.out + "/a.elf");
  ASSERT_GT(piped.size(), 0u);
  ASSERT_GE(image.size(), 0x1000 + piped.size());
  EXPECT_TRUE(std::equal(piped.begin(), piped.end(), image.begin() + 0x1000));

  // A device node of the null device, where this machine lets one be made.
  const std::string device = s.out + "/null";
  if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here (not root)";
  }
  const command_result to_device =
      run_make_boot_image({"-o", device, "--raw", s.out + "/b.bin", small_kernel(s)}, s.tmp);
  EXPECT_EQ(to_device.status, 0) << to_device.err;
  struct stat info {};
  ASSERT_EQ(stat(device.c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode)) << "the device node was replaced";
}

// An output named through a symbolic link writes the file it leads to; the
// link stays a link.
TEST(make_boot_image_outputs, a_symbolic_link_is_written_through) {
  const scratch s;
  mkdir((s.out + "/images").c_str(), 0700);
  write_file(s.out + "/images/a.elf", {'o', 'l', 'd'});
  ASSERT_EQ(symlink("images/a.elf", (s.out + "/current.elf").c_str()), 0);
  const command_result run =
      run_make_boot_image({"-o", s.out + "/current.elf", "--raw", s.out + "/a.bin", small_kernel(s)}, s.tmp);
  EXPECT_EQ(run.status, 0) << run.err;
  struct stat info {};
  ASSERT_EQ(lstat((s.out + "/current.elf").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced";
  EXPECT_GT(read_file(s.out + "/images/a.elf").size(), 0x1000u);
  EXPECT_EQ(directory_entries(s.out + "/images"), std::vector<std::string>{"a.elf"});
}

// Any name the directory takes is written, whatever the length of the
// temporary name beside it would have been.
TEST(make_boot_image_outputs, an_output_name_as_long_as_the_directory_allows) {
  const scratch s;
  const std::string name = std::string(251, 'n') + ".elf";  // 255 bytes, NAME_MAX
  const command_result run = run_make_boot_image({"-o", s.out + "/" + name, small_kernel(s)}, s.tmp);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(read_file(s.out + "/" + name).empty());
}

// --- larkspan-board ---------------------------------------------------------

// A real boot image of this build, made once.
const bytes& good_image() {
  // A local static is built on the first call, so the tool runs once in a process, and not at all
  // when no selected test needs an image. The temporary directory lasts until the bytes have been
  // read.
  static const bytes image = [] {
    const temp_directory work;
    const command_result made = run_make_boot_image(
        {"-o", work.file("boot.elf"), "--raw", work.file("boot.bin"), TEST_KERNEL_DIR "/test-kernel.bin"});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda returns
    // bytes.
    EXPECT_EQ(made.status, 0) << made.err;
    return read_file(work.file("boot.elf"));
  }();
  return image;
}

// Stores the low size bytes of value, highest first: value 62 with size 2 at offset 18 gives 0 at
// 18 and 62 at 19. size is 1 to 4, and at() throws if the file is too short.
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
  // damage is captured by value because the function returned here runs long after this call.
  // good_image is called only then, so building the table does not run make-boot-image, and the
  // copy keeps the shared image whole for the next case.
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
    // Inside the segment, so the firmware takes it; the processor's first
    // fetch does not. A moved segment moves the entry, and the fault, along.
    {"entry_off_a_word",
     [](const scratch& s) {
       bytes file = good_image();
       put_be(file, 24, 0x80060002, 4);
       write_file(s.in + "/image.elf", file);
       return std::vector<std::string>{s.in + "/image.elf"};
     },
     2, {"board: fault at 0x80060002 after 0 instructions: CPU exception: address error on instruction fetch at "
         "0x80060002, not word-aligned"}},
    {"entry_off_a_word_moved",
     [](const scratch& s) {
       bytes file = good_image();
       put_be(file, 24, 0x80060002, 4);
       write_file(s.in + "/image.elf", file);
       return std::vector<std::string>{"--load-address", "0xa0100000", s.in + "/image.elf"};
     },
     2, {"board: fault at 0xa0100002 after 0 instructions: CPU exception: address error on instruction fetch at "
         "0xa0100002, not word-aligned"}},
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
    {"summary_is_a_link_that_leads_nowhere",
     [](const scratch& s) {
       write_file(s.in + "/image.elf", good_image());
       symlink("gone.json", (s.out + "/summary.json").c_str());
       return board_arguments(s, s.in + "/image.elf");
     },
     64, {"larkspan-board: {out}/summary.json: a symbolic link that leads to no file"}},
    {"dump_is_a_link_loop",
     [](const scratch& s) {
       write_file(s.in + "/image.elf", good_image());
       symlink("loop2", (s.out + "/loop1").c_str());
       symlink("loop1", (s.out + "/loop2").c_str());
       return std::vector<std::string>{"--dump", "0x80060000:64:" + s.out + "/loop1", s.in + "/image.elf"};
     },
     64, {"larkspan-board: {out}/loop1: cannot open for writing: Too many levels of symbolic links"}},
    // Two outputs that are one file, or an output that is the image itself.
    {"summary_is_the_image",
     [](const scratch& s) {
       write_file(s.in + "/image.elf", good_image());
       return std::vector<std::string>{"--json", s.in + "/image.elf", s.in + "/image.elf"};
     },
     64, {"larkspan-board: --json {in}/image.elf: is the same file as the boot image file {in}/image.elf, which it "
          "would overwrite"}},
    {"dump_is_the_image_by_a_relative_name",
     [](const scratch& s) {
       write_file(s.in + "/image.elf", good_image());
       return std::vector<std::string>{"--dump", "0x60000:16:image.elf", s.in + "/image.elf"};
     },
     64, {"--dump image.elf: is the same file as the boot image file {in}/image.elf"}, "", "{in}"},
    {"dump_is_the_summary",
     [](const scratch& s) {
       write_file(s.in + "/image.elf", good_image());
       return std::vector<std::string>{"--json", s.out + "/out.json", "--dump", "0x60000:16:" + s.out + "/./out.json",
                                       s.in + "/image.elf"};
     },
     64, {"--json {out}/out.json: is the same file as --dump {out}/./out.json"}},
    {"two_dumps_in_one_file",
     [](const scratch& s) {
       write_file(s.in + "/image.elf", good_image());
       return std::vector<std::string>{"--dump", "0x60000:16:" + s.out + "/d.bin", "--dump",
                                       "0x70000:16:" + s.out + "/d.bin", s.in + "/image.elf"};
     },
     64, {"--dump {out}/d.bin: is the same file as --dump {out}/d.bin"}},
    // Refused by its size before a byte is read; sparse, so it costs nothing.
    {"larger_than_ram",
     [](const scratch& s) {
       write_file(s.in + "/image.elf", {});
       EXPECT_EQ(truncate((s.in + "/image.elf").c_str(), 5 << 20), 0);
       return with({"--ram-size", "4M", "--loader-progress"}, board_arguments(s, s.in + "/image.elf"));
     },
     65, {"larkspan-board: {in}/image.elf: 5242880 bytes, larger than the board's RAM (4194304 bytes)"}},
};

class board_refuses : public testing::TestWithParam<bad_input> {};

TEST_P(board_refuses, naming_the_file_and_leaving_nothing) { expect_refused(GetParam(), LARKSPAN_BOARD_CLI); }

INSTANTIATE_TEST_SUITE_P(inputs, board_refuses, testing::ValuesIn(board_cases),
                         [](const testing::TestParamInfo<bad_input>& info) { return std::string(info.param.name); });

// The board's dumps and summary are placed together, as the image build's
// outputs are: a run whose second dump fails leaves the first one's old file.
TEST(board_outputs, a_run_that_fails_to_write_leaves_every_earlier_file_as_it_was) {
  const scratch s;
  write_file(s.in + "/image.elf", good_image());
  // Room for the two old dumps and one new one, not the second beside it.
  const small_file_system full(s.out + "/full", 4 * 4096);
  if (!full.mounted) {
    GTEST_SKIP() << "cannot mount a small file system here (not root)";
  }
  const bytes old_dump(4096, 0x0d);
  write_file(full.path + "/one.bin", old_dump);
  write_file(full.path + "/two.bin", old_dump);
  const auto before = snapshot(full.path);
  const command_result run = run_command({LARKSPAN_BOARD_CLI, "--dump", "0x80060000:8192:" + full.path + "/one.bin",
                                          "--dump", "0x80070000:8192:" + full.path + "/two.bin", s.in + "/image.elf"},
                                         s.tmp);
  expect_full_and_unchanged(run, 64, full.path, before);
}

// The summary into a FIFO arrives through it, and the FIFO stays one.
TEST(board_outputs, a_summary_into_a_fifo_is_written_into_it) {
  const scratch s;
  write_file(s.in + "/image.elf", good_image());
  const held_fifo fifo(s.out + "/summary.fifo");
  ASSERT_GE(fifo.fd, 0);
  const command_result run = run_command({LARKSPAN_BOARD_CLI, "--json", fifo.path, s.in + "/image.elf"}, s.tmp);
  EXPECT_EQ(run.status, 0) << run.err;
  const bytes piped = fifo.waiting();
  EXPECT_NE(std::string(piped.begin(), piped.end()).find("\"end\": \"hand-off\""), std::string::npos);
  EXPECT_TRUE(fifo.still_a_fifo()) << "the FIFO was replaced";
}

// Nothing planted where a temporary file might go is followed: a link at
// the name the board once used for its temporary leaves its file alone.
TEST(board_outputs, a_link_planted_at_a_temporary_name_is_not_followed) {
  const scratch s;
  write_file(s.in + "/image.elf", good_image());
  write_file(s.out + "/victim", {'k', 'e', 'e', 'p'});
  const command_result run = run_command(
      {"/bin/sh", "-c", "ln -s victim s.json.partial.$$ && exec \"$0\" --json s.json \"$1\"", LARKSPAN_BOARD_CLI,
       s.in + "/image.elf"},
      s.tmp, s.out);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(s.out + "/victim"), bytes({'k', 'e', 'e', 'p'}));
  EXPECT_NE(read_file(s.out + "/s.json").size(), 0u);
}

// A summary name as long as the directory allows is written.
TEST(board_outputs, a_summary_name_as_long_as_the_directory_allows) {
  const scratch s;
  write_file(s.in + "/image.elf", good_image());
  const std::string name = s.out + "/" + std::string(250, 's') + ".json";  // 255 bytes
  const command_result run = run_command({LARKSPAN_BOARD_CLI, "--json", name, s.in + "/image.elf"}, s.tmp);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(read_file(name).size(), 0u);
}
// --- the bench commands and the campaign's work directory -------------------

struct command_case {
  const char* program;
  bad_input input;
};

void PrintTo(const command_case& c, std::ostream* out) { *out << c.input.name; }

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

// A program kernel_stamp takes: 100 bytes with the test kernel's magic.
std::string stamp_program(const scratch& s) {
  bytes program(100, 0);
  const char magic[] = "TKRN";
  std::copy(magic, magic + 4, program.begin() + 8);
  write_file(s.in + "/program.bin", program);
  return s.in + "/program.bin";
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
    // A FIFO with no writer: an open that waited for one would never end,
    // so these run under timeout, whose 124 then fails the row.
    {"timeout",
     {"lzma_decode_bench_packed_is_a_fifo",
      [](const scratch& s) {
        std::vector<std::string> arguments = packed_hello(s, 5);
        arguments[1] = s.in + "/p.fifo";
        EXPECT_EQ(mkfifo(arguments[1].c_str(), 0600), 0);
        return with({"10", LZMA_DECODE_BENCH}, arguments);
      },
      1, {"lzma_decode_bench: {in}/p.fifo: not a regular file"}}},
    {"timeout",
     {"kernel_stamp_program_is_a_fifo",
      [](const scratch& s) {
        EXPECT_EQ(mkfifo((s.in + "/program.fifo").c_str(), 0600), 0);
        return std::vector<std::string>{"10", KERNEL_STAMP, s.in + "/program.fifo", s.out + "/kernel.bin"};
      },
      1, {"kernel_stamp: {in}/program.fifo: not a regular file"}}},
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
    // Sparse: a terabyte that costs nothing on disk, refused by its size.
    {LZMA_DECODE_BENCH,
     {"lzma_decode_bench_packed_too_large",
      [](const scratch& s) {
        std::vector<std::string> arguments = packed_hello(s, 5);
        EXPECT_EQ(truncate(arguments[1].c_str(), off_t{1} << 40), 0);
        return arguments;
      },
      1, {"lzma_decode_bench: {in}/p.lzma: 1099511627776 bytes, larger than the largest this program takes, "
          "4294967295 bytes"}}},
    // No limit of its own here, so the host's memory is the limit, made
    // small enough that the terabyte never fits.
    {"/bin/sh",
     {"board_bench_linked_loader_too_large_to_hold",
      [](const scratch& s) {
        write_file(s.in + "/image.elf", good_image());
        write_file(s.in + "/linked.elf", {});
        EXPECT_EQ(truncate((s.in + "/linked.elf").c_str(), off_t{1} << 40), 0);
        return std::vector<std::string>{"-c", "ulimit -v 1000000; exec \"$0\" \"$@\"", BOARD_BENCH, "--image",
                                        "small", s.in + "/image.elf", s.in + "/linked.elf"};
      },
      1, {"board_bench: {in}/linked.elf: 1099511627776 bytes, too large to hold in memory"}}},
    {"/bin/sh",
     {"kernel_stamp_filler_too_large_to_hold",
      [](const scratch& s) {
        write_file(s.in + "/filler.so", {});
        EXPECT_EQ(truncate((s.in + "/filler.so").c_str(), off_t{1} << 40), 0);
        return std::vector<std::string>{"-c", "ulimit -v 1000000; exec \"$0\" \"$@\"", KERNEL_STAMP,
                                        stamp_program(s), s.out + "/kernel.bin", "--size", "200",
                                        s.in + "/filler.so"};
      },
      1, {"kernel_stamp: {in}/filler.so: 1099511627776 bytes, too large to hold in memory"}}},
    {KERNEL_STAMP,
     {"kernel_stamp_program_too_large",
      [](const scratch& s) {
        write_file(s.in + "/program.bin", {});
        EXPECT_EQ(truncate((s.in + "/program.bin").c_str(), off_t{1} << 40), 0);
        return std::vector<std::string>{s.in + "/program.bin", s.out + "/kernel.bin"};
      },
      1, {"kernel_stamp: {in}/program.bin: 1099511627776 bytes, larger than the largest this program takes, "
          "24772608 bytes"}}},
    {BOARD_BENCH,
     {"board_bench_linked_loader_is_a_directory",
      [](const scratch& s) {
        write_file(s.in + "/image.elf", good_image());
        mkdir((s.in + "/linked.elf").c_str(), 0700);
        return std::vector<std::string>{"--image", "small", s.in + "/image.elf", s.in + "/linked.elf"};
      },
      1, {"board_bench: {in}/linked.elf: is a directory"}}},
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
    // Not the default work directory in TMPDIR: refused, as any empty value.
    {CORRUPTION_CAMPAIGN,
     {"corruption_campaign_work_empty",
      [](const scratch&) { return std::vector<std::string>{"--count", "1", "--work", ""}; }, 2,
      {"corruption-campaign: --work: empty value\nusage:"}}},
};

class command_refuses : public testing::TestWithParam<command_case> {};

TEST_P(command_refuses, naming_the_file_and_leaving_nothing) { expect_refused(GetParam().input, GetParam().program); }

INSTANTIATE_TEST_SUITE_P(inputs, command_refuses, testing::ValuesIn(command_cases),
                         [](const testing::TestParamInfo<command_case>& info) {
                           return std::string(info.param.input.name);
                         });

// What a program prints is one of its outputs: with standard output on a
// full disk it must fail, not report success with the report lost.
struct lost_output {
  const char* name;
  std::function<std::vector<std::string>(const scratch& s)> command;
};

void PrintTo(const lost_output& c, std::ostream* out) { *out << c.name; }

const lost_output lost_output_cases[] = {
    {"make_boot_image_report",
     [](const scratch& s) { return std::vector<std::string>{MAKE_BOOT_IMAGE, "-o", s.out + "/a.elf", small_kernel(s)}; }},
    {"make_boot_image_usage", [](const scratch&) { return std::vector<std::string>{MAKE_BOOT_IMAGE, "--help"}; }},
    {"lzma_decode_bench_table", [](const scratch& s) { return with({LZMA_DECODE_BENCH}, packed_hello(s, 5)); }},
    {"board_bench_table",
     [](const scratch& s) {
       const command_result made =
           run_make_boot_image({"-o", s.in + "/image.elf", "--raw", s.in + "/image.bin", "--loader-elf",
                                s.in + "/linked.elf", TEST_KERNEL_DIR "/test-kernel.bin"});
       EXPECT_EQ(made.status, 0) << made.err;
       return std::vector<std::string>{BOARD_BENCH, "--image", "small", s.in + "/image.elf", s.in + "/linked.elf"};
     }},
    // A whole run of one image: its work directory goes into TMPDIR and is
    // removed, since the image passes.
    {"corruption_campaign_report",
     [](const scratch&) { return std::vector<std::string>{CORRUPTION_CAMPAIGN, "--count", "1"}; }},
};

class standard_output_lost : public testing::TestWithParam<lost_output> {};

TEST_P(standard_output_lost, is_a_failure) {
  const scratch s;
  const command_result run = run_command(GetParam().command(s), s.tmp, {}, "/dev/full");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("standard output: cannot write: No space left on device"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(programs, standard_output_lost, testing::ValuesIn(lost_output_cases),
                         [](const testing::TestParamInfo<lost_output>& info) { return std::string(info.param.name); });

// --- outputs reached as the system reaches them -----------------------------

bool running_as_root() { return geteuid() == 0; }

// argv as the user nobody, for the rules a second user meets.
std::vector<std::string> as_nobody(const std::vector<std::string>& argv) {
  return with({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, argv);
}

// A copy of a program where nobody can run it, since this build may lie in
// a private home; the runs below end before they need anything else of it.
std::string copy_for_nobody(const scratch& s, const std::string& program) {
  const std::string copy = s.root.file(std::filesystem::path(program).filename().string());
  std::filesystem::copy_file(program, copy);
  chmod(copy.c_str(), 0755);
  return copy;
}

// A link that leads to a file this user may not write is refused, with the
// reason open() gives, and the file stays as it was: the link is followed as
// the system follows it, never resolved and renamed over.
TEST(outputs_through_links, are_refused_where_open_for_writing_would_be) {
  const scratch s;
  chmod(s.root.path().c_str(), 0755);
  chmod(s.tmp.c_str(), 01777);
  const std::string make_boot_image = copy_for_nobody(s, MAKE_BOOT_IMAGE);
  const std::string board = copy_for_nobody(s, LARKSPAN_BOARD_CLI);
  if (!running_as_root() || run_command(as_nobody({make_boot_image, "--help"}), s.tmp).status != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as nobody";
  }
  // root's conf in a directory anyone may write; nobody's own directory
  // beside it, with a link to conf.
  const std::string theirs = s.root.file("theirs");
  const std::string mine = s.root.file("mine");
  mkdir(theirs.c_str(), 0777);
  chmod(theirs.c_str(), 0777);
  mkdir(mine.c_str(), 0755);
  ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0);
  write_file(theirs + "/conf", {'c', 'o', 'n', 'f'});
  chmod((theirs + "/conf").c_str(), 0644);
  const std::string kernel = s.root.file("k.bin");
  write_file(kernel, random_bytes(700, 23));
  chmod(kernel.c_str(), 0644);
  write_file(s.root.file("image.elf"), good_image());
  chmod(s.root.file("image.elf").c_str(), 0644);
  ASSERT_EQ(symlink("../theirs/conf", (mine + "/o.bin").c_str()), 0);
  ASSERT_EQ(symlink("../theirs/conf", (mine + "/s.json").c_str()), 0);

  const struct {
    std::vector<std::string> argv;
    int status;
    std::string said;
  } runs[] = {
      {{make_boot_image, "-o", "o.elf", kernel}, 1, "make-boot-image: o.bin: cannot open for writing: Permission denied"},
      {{board, "--json", "s.json", s.root.file("image.elf")}, 64,
       "larkspan-board: s.json: cannot open for writing: Permission denied"},
  };
  for (const auto& r : runs) {
    const command_result run = run_command(as_nobody(r.argv), s.tmp, mine);
    EXPECT_EQ(run.status, r.status) << run.err;
    EXPECT_NE(run.err.find(r.said), std::string::npos) << run.err;
    EXPECT_EQ(read_file(theirs + "/conf"), bytes({'c', 'o', 'n', 'f'}));
    struct stat info {};
    ASSERT_EQ(stat((theirs + "/conf").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << "conf changed hands";
    EXPECT_EQ(snapshot(mine), (std::map<std::string, bytes>{{"o.bin", {'-', '>', ' ', '.', '.', '/', 't', 'h', 'e', 'i', 'r', 's', '/', 'c', 'o', 'n', 'f'}},
                                                            {"s.json", {'-', '>', ' ', '.', '.', '/', 't', 'h', 'e', 'i', 'r', 's', '/', 'c', 'o', 'n', 'f'}}}));
    EXPECT_TRUE(std::filesystem::is_empty(s.tmp)) << "left in TMPDIR";
  }
}

// With fs.protected_symlinks, root does not follow a link another user
// planted in a sticky directory anyone may write; neither does an output.
TEST(outputs_through_links, keep_the_kernels_rule_for_links_in_sticky_directories) {
  const scratch s;
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int protected_symlinks = 0;
  if (!(setting >> protected_symlinks) || protected_symlinks != 1 || !running_as_root()) {
    GTEST_SKIP() << "needs root and fs.protected_symlinks = 1";
  }
  chmod(s.root.path().c_str(), 0755);
  const std::string sticky = s.root.file("sticky");
  mkdir(sticky.c_str(), 0777);
  chmod(sticky.c_str(), 01777);
  const std::string secret = s.root.file("secret");
  write_file(secret, {'s', 'e', 'c', 'r', 'e', 't'});
  chmod(secret.c_str(), 0600);
  ASSERT_EQ(symlink("../secret", (sticky + "/o.bin").c_str()), 0);
  ASSERT_EQ(lchown((sticky + "/o.bin").c_str(), 65534, 65534), 0);
  const command_result run = run_command({MAKE_BOOT_IMAGE, "-o", "o.elf", small_kernel(s)}, s.tmp, sticky);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("o.bin: cannot open for writing: Permission denied"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(secret), bytes({'s', 'e', 'c', 'r', 'e', 't'}));
  struct stat info {};
  ASSERT_EQ(stat(secret.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A file an output replaces keeps its permission bits, and as root its owner
// and group, whether named directly or through a link (whose file is written
// into, so it is the same file still).
TEST(replaced_outputs, keep_their_permission_bits_and_owner) {
  const scratch s;
  const struct {
    std::string path;
    mode_t mode;
  } files[] = {
      {s.out + "/o.bin", 0600},
      {s.out + "/o.elf", 0755},
      {s.out + "/images/linked.elf", 0640},
      {s.out + "/d.bin", 0600},
  };
  mkdir((s.out + "/images").c_str(), 0700);
  for (const auto& file : files) {
    write_file(file.path, {'o', 'l', 'd'});
    chmod(file.path.c_str(), file.mode);
    if (running_as_root()) {
      ASSERT_EQ(chown(file.path.c_str(), 65534, 65534), 0);
    }
  }
  ASSERT_EQ(symlink("images/linked.elf", (s.out + "/linked.elf").c_str()), 0);
  write_file(s.in + "/image.elf", good_image());

  const command_result built = run_make_boot_image(
      {"-o", s.out + "/o.elf", "--raw", s.out + "/o.bin", "--loader-elf", s.out + "/linked.elf", small_kernel(s)},
      s.tmp);
  ASSERT_EQ(built.status, 0) << built.err;
  const command_result ran =
      run_command({LARKSPAN_BOARD_CLI, "--dump", "0x80060000:64:" + s.out + "/d.bin", s.in + "/image.elf"}, s.tmp);
  ASSERT_EQ(ran.status, 0) << ran.err;

  for (const auto& file : files) {
    struct stat info {};
    ASSERT_EQ(stat(file.path.c_str(), &info), 0);
    EXPECT_GT(info.st_size, 3) << file.path << " was not written";
    EXPECT_EQ(info.st_mode & 07777, file.mode) << file.path;
    if (running_as_root()) {
      EXPECT_EQ(info.st_uid, 65534u) << file.path;
      EXPECT_EQ(info.st_gid, 65534u) << file.path;
    }
  }
  struct stat link_info {};
  ASSERT_EQ(lstat((s.out + "/linked.elf").c_str(), &link_info), 0);
  EXPECT_TRUE(S_ISLNK(link_info.st_mode)) << "the link was replaced";
}

// Any name for a program's standard output or error is written through that
// descriptor, after what it already holds. make-boot-image's report then goes
// to stderr; the board's summary comes as it does with --json -.
struct written_through {
  const char* name;
  // Run as sh -c SCRIPT PROGRAM KERNEL IMAGE, in out/.
  const char* program;
  const char* script;
  std::function<void(const scratch& s, const command_result& run)> check;
};

void PrintTo(const written_through& c, std::ostream* out) { *out << c.name; }

// What make-boot-image makes of the kernel small_kernel writes, made apart.
std::pair<bytes, bytes> reference_build(const scratch& s) {
  const command_result made =
      run_make_boot_image({"-o", s.in + "/ref.elf", "--raw", s.in + "/ref.bin", small_kernel(s)}, s.tmp);
  EXPECT_EQ(made.status, 0) << made.err;
  return {read_file(s.in + "/ref.elf"), read_file(s.in + "/ref.bin")};
}

std::string text_of(const bytes& file) { return std::string(file.begin(), file.end()); }

const written_through written_through_cases[] = {
    {"boot_image_into_standard_output_redirected_to_a_file", MAKE_BOOT_IMAGE,
     "\"$0\" -o /dev/stdout --raw r.bin \"$1\" >img.elf",
     [](const scratch& s, const command_result& run) {
       EXPECT_EQ(read_file(s.out + "/img.elf"), reference_build(s).first);
       EXPECT_NE(run.err.find("boot image     /dev/stdout: "), std::string::npos) << "report lost: " << run.err;
     }},
    {"boot_image_into_standard_output_that_is_a_pipe", MAKE_BOOT_IMAGE,
     "\"$0\" -o /dev/fd/1 --raw r.bin \"$1\" | cat >img.elf",
     [](const scratch& s, const command_result&) {
       EXPECT_EQ(read_file(s.out + "/img.elf"), reference_build(s).first);
     }},
    {"raw_image_into_standard_error_after_what_it_holds", MAKE_BOOT_IMAGE,
     "{ echo first >&2; \"$0\" -o a.elf --raw /dev/stderr \"$1\"; } 2>raw.txt",
     [](const scratch& s, const command_result&) {
       bytes expected = {'f', 'i', 'r', 's', 't', '\n'};
       const bytes raw = reference_build(s).second;
       expected.insert(expected.end(), raw.begin(), raw.end());
       EXPECT_EQ(read_file(s.out + "/raw.txt"), expected);
     }},
    {"summary_into_standard_output_after_what_it_holds", LARKSPAN_BOARD_CLI,
     "{ echo header; \"$0\" --json /proc/self/fd/1 \"$2\"; } >s.txt",
     [](const scratch& s, const command_result& run) {
       const std::string text = text_of(read_file(s.out + "/s.txt"));
       EXPECT_EQ(text.rfind("header\n{\n", 0), 0u) << "not after the header, or the console went live: " << text;
       EXPECT_NE(text.find("\"end\": \"hand-off\""), std::string::npos) << text;
       EXPECT_EQ(run.err.rfind("board: hand-off", 0), 0u) << run.err;
     }},
};

class standard_stream_as_an_output : public testing::TestWithParam<written_through> {};

TEST_P(standard_stream_as_an_output, is_written_through_its_descriptor) {
  const scratch s;
  write_file(s.in + "/image.elf", good_image());
  const command_result run = run_command(
      {"/bin/sh", "-c", GetParam().script, GetParam().program, small_kernel(s), s.in + "/image.elf"}, s.tmp, s.out);
  EXPECT_EQ(run.status, 0) << run.err;
  GetParam().check(s, run);
  EXPECT_TRUE(std::filesystem::is_empty(s.tmp)) << "left in TMPDIR";
}

INSTANTIATE_TEST_SUITE_P(outputs, standard_stream_as_an_output, testing::ValuesIn(written_through_cases),
                         [](const testing::TestParamInfo<written_through>& info) {
                           return std::string(info.param.name);
                         });

// Names make-boot-image hands to the linker reach it as files: never as an
// option ("-o..."), a file of arguments ("@...") or, from a TMPDIR that
// starts with "-", as options either.
struct handed_on_name {
  const char* name;
  // Makes the files in out/ (the run's working directory) and returns the
  // arguments and the TMPDIR.
  std::function<std::pair<std::vector<std::string>, std::string>(const scratch& s)> arrange;
  int status;
  std::function<void(const scratch& s, const command_result& run)> check;
};

void PrintTo(const handed_on_name& c, std::ostream* out) { *out << c.name; }

const handed_on_name handed_on_cases[] = {
    {"loader_object_that_looks_like_an_option",
     [](const scratch& s) {
       write_file(s.out + "/notes.txt", {'m', 'i', 'n', 'e'});
       return std::make_pair(
           std::vector<std::string>{"--loader-objects", "-onotes.txt," + stand_in_loader_objects(), "-o", "b.elf",
                                    small_kernel(s)},
           s.tmp);
     },
     1,
     [](const scratch& s, const command_result& run) {
       EXPECT_EQ(read_file(s.out + "/notes.txt"), bytes({'m', 'i', 'n', 'e'})) << "the linker wrote it";
       EXPECT_NE(run.err.find("./-onotes.txt"), std::string::npos) << run.err;
     }},
    {"loader_object_that_looks_like_a_file_of_arguments",
     [](const scratch& s) {
       write_file(s.out + "/@startup.o", read_file(STARTUP_OBJECT));
       const std::string options = "-o stolen.elf\n";
       write_file(s.out + "/startup.o", bytes(options.begin(), options.end()));
       return std::make_pair(std::vector<std::string>{"--loader-objects", "@startup.o," STAND_IN_BOOT_MAIN_OBJECT,
                                                      "-o", "b.elf", small_kernel(s)},
                             s.tmp);
     },
     0,
     [](const scratch& s, const command_result&) {
       EXPECT_FALSE(std::filesystem::exists(s.out + "/stolen.elf")) << "the linker read startup.o as its options";
       EXPECT_GT(read_file(s.out + "/b.elf").size(), 0x1000u);
     }},
    {"temporary_directory_that_starts_with_a_dash",
     [](const scratch& s) {
       mkdir((s.out + "/-t").c_str(), 0700);
       return std::make_pair(std::vector<std::string>{"-o", "b.elf", small_kernel(s)}, std::string("-t"));
     },
     0,
     [](const scratch& s, const command_result&) {
       EXPECT_GT(read_file(s.out + "/b.elf").size(), 0x1000u);
       EXPECT_TRUE(std::filesystem::is_empty(s.out + "/-t")) << "left in TMPDIR";
     }},
};

class make_boot_image_hands_on : public testing::TestWithParam<handed_on_name> {};

TEST_P(make_boot_image_hands_on, names_as_files) {
  const scratch s;
  const auto [arguments, tmpdir] = GetParam().arrange(s);
  const command_result run = run_command(with({MAKE_BOOT_IMAGE}, arguments), tmpdir, s.out);
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  GetParam().check(s, run);
}

INSTANTIATE_TEST_SUITE_P(names, make_boot_image_hands_on, testing::ValuesIn(handed_on_cases),
                         [](const testing::TestParamInfo<handed_on_name>& info) {
                           return std::string(info.param.name);
                         });

// kernel_stamp leaves an unchanged output alone, which only a regular file
// can be: a FIFO or /dev/zero has no end to read to, so it is written into
// and never read. Bounded in time and memory, so an endless read fails.
TEST(kernel_stamp_output, that_is_not_a_regular_file_is_written_not_read) {
  const scratch s;
  const held_fifo fifo(s.out + "/kernel.fifo");
  ASSERT_GE(fifo.fd, 0);
  for (const std::string& output : {fifo.path, std::string("/dev/zero")}) {
    const command_result run = run_command(
        {"/bin/sh", "-c", "ulimit -v 1000000; exec timeout 20 \"$0\" \"$@\"", KERNEL_STAMP, stamp_program(s), output},
        s.tmp);
    EXPECT_EQ(run.status, 0) << output << ": " << run.err;
  }
  EXPECT_EQ(fifo.waiting().size(), 100u);
  EXPECT_TRUE(fifo.still_a_fifo());
}

// --- interrupted runs --------------------------------------------------------

// A program started without waiting for it, with stdout and stderr thrown
// away and the three signals at their default actions (whatever this test
// was started with), killed if the test leaves it running.
struct started_program {
  pid_t pid = -1;
  started_program(const std::vector<std::string>& argv, const std::string& tmpdir) {
    std::vector<std::string> environment = environment_with_tmpdir(tmpdir);
    std::vector<std::string> words = argv;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
      sigaddset(&signals, number);
    }
    posix_spawnattr_setsigdefault(&attributes, &signals);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    EXPECT_EQ(posix_spawn(&pid, words[0].c_str(), &actions, &attributes, exec_words(words).data(),
                          exec_words(environment).data()),
              0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~started_program() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  started_program(const started_program&) = delete;
  started_program& operator=(const started_program&) = delete;

  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

bool holds_entry_starting(const std::string& directory, const std::string& start) {
  for (const std::string& name : directory_entries(directory)) {
    if (name.rfind(start, 0) == 0) {
      return true;
    }
  }
  return false;
}

// Each run is caught where it has made something of its own: temporaries
// beside its outputs while it waits on a FIFO no one reads, or a campaign's
// work directory in TMPDIR with images in it and image builds running.
struct interrupted_run {
  const char* name;
  std::function<std::vector<std::string>(const scratch& s)> arrange;
  std::function<bool(const scratch& s)> caught;
};

void PrintTo(const interrupted_run& c, std::ostream* out) { *out << c.name; }

const interrupted_run interrupted_runs[] = {
    {"make_boot_image_waiting_on_a_fifo",
     [](const scratch& s) {
       EXPECT_EQ(mkfifo((s.out + "/raw.fifo").c_str(), 0600), 0);
       return std::vector<std::string>{MAKE_BOOT_IMAGE, "-o", s.out + "/a.elf", "--raw", s.out + "/raw.fifo",
                                       small_kernel(s)};
     },
     [](const scratch& s) { return holds_entry_starting(s.out, ".a.elf."); }},
    {"board_waiting_on_a_fifo",
     [](const scratch& s) {
       write_file(s.in + "/image.elf", good_image());
       EXPECT_EQ(mkfifo((s.out + "/dump.fifo").c_str(), 0600), 0);
       return std::vector<std::string>{LARKSPAN_BOARD_CLI, "--json", s.out + "/s.json", "--dump",
                                       "0x80060000:64:" + s.out + "/dump.fifo", s.in + "/image.elf"};
     },
     [](const scratch& s) { return holds_entry_starting(s.out, ".s.json."); }},
    {"corruption_campaign_booting",
     [](const scratch&) { return std::vector<std::string>{CORRUPTION_CAMPAIGN, "--count", "1000000", "--jobs", "2"}; },
     [](const scratch& s) {
       for (const std::string& name : directory_entries(s.tmp)) {
         if (name.rfind("corruption-campaign.", 0) == 0 && holds_entry_starting(s.tmp + "/" + name, "image-")) {
           return true;
         }
       }
       return false;
     }},
};

class interrupted : public testing::TestWithParam<std::tuple<interrupted_run, int>> {};

TEST_P(interrupted, leaves_nothing_behind_and_ends_as_the_signal_ends_it) {
  const auto& [run, number] = GetParam();
  const scratch s;
  const std::vector<std::string> argv = run.arrange(s);
  const std::vector<std::string> before = directory_entries(s.out);
  started_program program(argv, s.tmp);
  bool caught = false;
  for (int wait = 0; wait < 6000 && !caught; ++wait) {
    usleep(10000);
    caught = run.caught(s);
  }
  ASSERT_TRUE(caught) << "never got to where it had something to remove";
  kill(program.pid, number);
  const int status = program.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << "status " << status;
  EXPECT_EQ(directory_entries(s.out), before) << "left beside its outputs";
  EXPECT_TRUE(std::filesystem::is_empty(s.tmp)) << "left in TMPDIR: " << directory_entries(s.tmp).front();
}

INSTANTIATE_TEST_SUITE_P(runs, interrupted,
                         testing::Combine(testing::ValuesIn(interrupted_runs), testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         [](const testing::TestParamInfo<std::tuple<interrupted_run, int>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  sigabbrev_np(std::get<1>(info.param));
                         });

}  // namespace
