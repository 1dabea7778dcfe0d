// corruption-campaign: boots damaged images on the emulated board and checks
// that every one ends in a hand-off, the data-error halt or the properties
// halt, with exactly that end's console, never in a fault or a hang.
//
//   corruption-campaign [--seed N] [--count N] [--large] [--jobs N] [--work DIR]
//
// The damage of each image follows from the seed and its number, so a run is
// repeated exactly by its seed and count. Images that pass are removed as the
// run goes; a failing one stays in the work directory, which is then kept.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/image/image_test_support.h"
#include "tests/robustness/damage_plan.h"
#include "tests/robustness/damaged_boot.h"
#include "tools/interruption.h"
#include "tools/number_text.h"
#include "tools/standard_output.h"

namespace {

using campaign::base_image;
using campaign::boot_outcome;
using campaign::damage;

// A few hundred KB of the large kernel: long enough for flips and cuts deep
// in the stream, short enough to boot in a fraction of a second.
constexpr size_t medium_kernel_size = 300'000;

// Two defaults stand for "not given": jobs 0 is replaced by parse_arguments before anything uses
// it, and an empty work makes make_work_directory create one of its own, which main deletes after
// a run without failures.
struct options {
  uint64_t seed = 1;
  size_t count = 50;
  bool large = false;
  size_t jobs = 0;
  std::string work;
};

// The defaults named here are written out by hand: seed and count repeat the initial values in
// options, the limit of 8 repeats the clamp at the end of parse_arguments. A change to one needs
// the same change here.
const char usage_text[] =
    "usage: corruption-campaign [--seed N] [--count N] [--large] [--jobs N] [--work DIR]\n"
    "  --seed N    the run's seed (default 1)\n"
    "  --count N   damaged images (default 50)\n"
    "  --large     add the 16 MB test kernel to the small and medium ones\n"
    "  --jobs N    boots at a time (default: processors, at most 8)\n"
    "  --work DIR  where images are made and failing ones kept, empty or new\n"
    "              (default: a new directory in TMPDIR, removed when every\n"
    "              image passed)\n";

// Kept apart from other runtime errors so that main can print the usage text after a mistake on
// the command line, but not after a run that failed for another reason.
struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The upper limit is handed to read_number and the lower one checked here, so "--count 0" is
// refused with a message that names the range from 1. Callers pass the limit of the type they
// store into, which keeps the conversion to size_t from losing bits.
uint64_t parse_number(const std::string& option, const std::string& text, uint64_t least,
                      uint64_t most) {
  const std::optional<uint64_t> value = read_number(text, most);
  if (!value || *value < least) {
    throw usage_error(option + " " + text + ": expected a whole number from " + std::to_string(least) +
                      " to " + std::to_string(most));
  }
  return *value;
}

options parse_arguments(int argc, char** argv) {
  options out;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // Takes the following word as the value, whatever it looks like, and moves i past it so that
    // the loop doesn't read it again as an option. It may be called at most once per option.
    const auto value = [&]() {
      if (i + 1 >= argc) {
        throw usage_error(word + ": needs a value");
      }
      return std::string(argv[++i]);
    };
    if (word == "--seed") {
      out.seed = parse_number(word, value(), 0, UINT64_MAX);
    } else if (word == "--count") {
      out.count = parse_number(word, value(), 1, SIZE_MAX);
    } else if (word == "--jobs") {
      out.jobs = parse_number(word, value(), 1, SIZE_MAX);
    } else if (word == "--large") {
      out.large = true;
    } else if (word == "--work") {
      out.work = value();
      // Empty means "not given" below, so it must not come from the user.
      if (out.work.empty()) {
        throw usage_error(word + ": empty value");
      }
    } else if (word == "-h" || word == "--help") {
      std::fputs(usage_text, stdout);
      std::exit(finish_standard_output("corruption-campaign") ? 0 : 2);
    } else {
      throw usage_error(word + ": unknown option");
    }
  }
  // sysconf gives -1 when it can't tell, which the clamp turns into one boot at a time; 4
  // processors give 4, 64 give 8. A number given with --jobs doesn't pass through here and may be
  // larger.
  if (out.jobs == 0) {
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    out.jobs = static_cast<size_t>(std::clamp(processors, 1L, 8L));
  }
  return out;
}

// Absolute, so that the names made in it reach make-boot-image as names,
// never as options. A directory this run makes is removed, once empty, when
// a signal ends the run.
std::string make_work_directory(const std::string& given) {
  if (!given.empty()) {
    const std::string asked = std::filesystem::absolute(given).string();
    // Images that pass are removed by name as the run goes, so a file of the
    // same name that was there before would go with them.
    std::error_code error;
    // With the error argument a failed lookup doesn't throw. A status that stays undetermined
    // counts as not existing, so the creation below is tried and reports the trouble with its own
    // exception.
    const std::filesystem::file_status status = std::filesystem::status(asked, error);
    if (!std::filesystem::exists(status)) {
      // Lives to the end of the block, so making the directory and registering it count as one
      // step. A signal between the two would leave a directory that nothing removes.
      const interruption::held_back held;
      std::filesystem::create_directories(asked);
      interruption::remove_on_signal(asked, interruption::removal::empty_directory);
    } else if (!std::filesystem::is_directory(status)) {
      throw std::runtime_error("--work " + asked + ": not a directory; it must be an empty or new directory");
    } else if (!std::filesystem::is_empty(asked)) {
      throw std::runtime_error("--work " + asked + ": holds entries; it must be an empty or new directory");
    }
    return asked;
  }
  // An empty TMPDIR is treated like an unset one; otherwise the pattern would begin at the root
  // directory.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::filesystem::absolute(std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                                                  "/corruption-campaign.XXXXXX")
                            .string();
  const interruption::held_back held;
  // mkdtemp replaces the six X in the string itself, so from here on pattern holds the real name
  // of the directory.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(pattern + ": cannot make the work directory: " + std::strerror(errno));
  }
  interruption::remove_on_signal(pattern, interruption::removal::empty_directory);
  return pattern;
}

// What a boot makes in the work directory: its image's files and its report.
std::vector<std::string> made_by_boot(const std::string& image) {
  std::vector<std::string> files = campaign::files_of(image);
  files.push_back(image + ".result");
  return files;
}

// Files about to be made, listed first, so that a signal while they are made
// removes them.
void remove_on_signal(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    interruption::remove_on_signal(file, interruption::removal::file);
  }
}

void keep_on_signal(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    interruption::keep_on_signal(file);
  }
}

// Both the start and the end of a boot work out the name from the index, so they must agree. Index
// 0 gives /image-0001.elf, index 9999 gives /image-10000.elf. The buffer just holds the longest
// case: 7 characters, 20 digits, 4 for the suffix and the closing zero.
std::string image_path(const std::string& work, size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "/image-%04zu.elf", index + 1);
  return work + name;
}

// The child's report to the parent: a file per image.
void write_outcome(const std::string& path, const boot_outcome& outcome) {
  // The order is the one read_outcome expects. The end has a line of its own because it can
  // contain a space, as in "data error", and the detail comes last because it may run over several
  // lines.
  std::ofstream out(path, std::ios::trunc);
  out << (outcome.failed ? 1 : 0) << '\n'
      << outcome.end << '\n'
      << outcome.instructions << '\n'
      << outcome.seconds << '\n'
      << outcome.detail;
}

// A report that is missing or stops before the seconds becomes a failed outcome, so a boot that
// left no result can't pass unnoticed.
boot_outcome read_outcome(const std::string& path) {
  std::ifstream in(path);
  boot_outcome outcome;
  int failed = 1;
  std::string number;
  if (!(in >> failed) || !std::getline(in >> std::ws, outcome.end) || !(in >> outcome.instructions) ||
      !(in >> outcome.seconds)) {
    outcome.failed = true;
    outcome.end = "campaign crash";
    outcome.detail = path + ": no outcome written";
    return outcome;
  }
  // Drops just the line break after the seconds, so that blanks at the start of the detail
  // survive. With an empty detail nothing is copied and the string stays empty.
  in.get();
  std::stringstream rest;
  rest << in.rdbuf();
  outcome.detail = rest.str();
  outcome.failed = failed != 0;
  return outcome;
}

// Runs in the forked child and must not return, or the child would go on in the loop of run_all
// and start boots itself. An exception from the boot is turned into a failed outcome, so exit
// status 0 says only that the child got through to its end, not that the image passed.
[[noreturn]] void run_child(const base_image& base, const damage& what, const std::string& image,
                            const std::string& result) {
  boot_outcome outcome;
  try {
    outcome = campaign::boot_damaged(base, what, image);
  } catch (const std::exception& error) {
    outcome.failed = true;
    outcome.end = "board refused";
    outcome.detail = error.what();
  }
  write_outcome(result, outcome);
  // _exit doesn't flush stdio buffers, hence the explicit flush. It also skips the exit handlers
  // and static destructors the child inherited, which are the parent's to run.
  std::fflush(nullptr);
  _exit(0);
}

struct finished {
  damage what;
  boot_outcome outcome;
};

void print_line(const finished& f, const std::vector<base_image>& bases, size_t count) {
  std::printf("%5zu/%zu %-14s %-6s %-40s -> %s (%.1f M instructions, %.2f s)%s\n", f.what.index + 1,
              count, campaign::kind_name(f.what.kind), bases[f.what.kernel].kernel.name.c_str(),
              campaign::describe(f.what).c_str(), f.outcome.end.c_str(),
              static_cast<double>(f.outcome.instructions) / 1e6, f.outcome.seconds,
              f.outcome.failed ? "  FAILED" : "");
  std::fflush(stdout);
}

std::vector<finished> run_all(const options& o, const std::vector<base_image>& bases,
                              const std::string& work) {
  // Same order as bases, because the kernel number that make_damage picks from this list is also
  // used to index bases.
  std::vector<campaign::packed_kernel> kernels;
  for (const base_image& base : bases) {
    kernels.push_back(base.kernel);
  }
  std::vector<finished> done;
  std::map<pid_t, damage> running;
  size_t next = 0;
  // Fills the free places, then waits for one child, so with 50 images and 8 jobs eight start at
  // once and another follows each one collected. The damage depends on seed, index and the list of
  // kernels, not on timing: --jobs doesn't change it, but --large does.
  while (next < o.count || !running.empty()) {
    while (next < o.count && running.size() < o.jobs) {
      const damage what = campaign::make_damage(o.seed, next, kernels);
      const std::string image = image_path(work, next);
      // Text still buffered at the fork would exist in both processes and be printed a second time
      // by the flush in run_child.
      std::fflush(nullptr);
      remove_on_signal(made_by_boot(image));
      const pid_t child = interruption::fork_child();
      if (child < 0) {
        throw std::runtime_error(std::string("cannot start a boot: ") + std::strerror(errno));
      }
      if (child == 0) {
        run_child(bases[what.kernel], what, image, image + ".result");
      }
      // The process id is the only thing the wait returns to identify a boot, so the damage is
      // filed under it.
      running.emplace(child, what);
      ++next;
    }
    int status = 0;
    const pid_t child = interruption::wait_child(-1, status);
    if (child < 0) {
      // An interrupted wait has collected nothing and running is unchanged, so the loop simply
      // comes round to waiting again.
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error(std::string("waiting for a boot: ") + std::strerror(errno));
    }
    const auto found = running.find(child);
    // A child that wasn't started by this loop has no image here, so its end is ignored.
    if (found == running.end()) {
      continue;
    }
    // The damage is copied out first, since erasing the entry makes found invalid.
    finished f{found->second, {}};
    running.erase(found);
    const std::string image = image_path(work, f.what.index);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      f.outcome = read_outcome(image + ".result");
    } else {
      f.outcome.end = "campaign crash";
      f.outcome.detail = WIFSIGNALED(status) ? std::string("killed by signal ") + std::to_string(WTERMSIG(status))
                                             : "exit status " + std::to_string(WEXITSTATUS(status));
    }
    std::remove((image + ".result").c_str());
    if (!f.outcome.failed) {
      for (const std::string& file : campaign::files_of(image)) {
        std::remove(file.c_str());
      }
    }
    // Removed, or kept as a failure: either way no longer the signal's.
    keep_on_signal(made_by_boot(image));
    print_line(f, bases, o.count);
    done.push_back(f);
  }
  // Boots finish in an order that varies with load. Sorting by index lists the failures in the
  // same order in every run with the same seed.
  std::sort(done.begin(), done.end(),
            [](const finished& a, const finished& b) { return a.what.index < b.what.index; });
  return done;
}

// Each row holds the images at 0, the three accepted ends at 1 to 3 in the order of ends, and the
// failures at 4. The ends are matched by text, so these names must equal those the boots report; a
// passed image with another name would be counted under images alone.
void print_table(const std::vector<finished>& done) {
  const char* ends[] = {"hand-off", "data error", "properties"};
  std::printf("\n%-16s %7s %9s %11s %11s %7s\n", "damage", "images", "hand-off", "data error", "properties",
              "failed");
  size_t totals[5] = {};
  // One turn more than there are kinds: the last one takes in every image and prints the "all"
  // row.
  for (size_t kind = 0; kind <= campaign::damage_kind_count; ++kind) {
    const bool total_row = kind == campaign::damage_kind_count;
    size_t row[5] = {};
    for (const finished& f : done) {
      if (!total_row && static_cast<size_t>(f.what.kind) != kind) {
        continue;
      }
      ++row[0];
      // A failure counts only as failed, even if its end is one of the three names, so the columns
      // of ends show passed images only.
      if (f.outcome.failed) {
        ++row[4];
        continue;
      }
      for (size_t e = 0; e < 3; ++e) {
        if (f.outcome.end == ends[e]) {
          ++row[1 + e];
        }
      }
    }
    if (total_row) {
      std::copy(std::begin(row), std::end(row), std::begin(totals));
    }
    std::printf("%-16s %7zu %9zu %11zu %11zu %7zu\n",
                total_row ? "all" : campaign::kind_name(static_cast<campaign::damage_kind>(kind)), row[0],
                row[1], row[2], row[3], row[4]);
  }
}

}  // namespace

// Returns 0 when every image passed, 1 when at least one failed, and 2 when the arguments, the run
// itself or the writing of its output failed.
int main(int argc, char** argv) {
  options o;
  try {
    o = parse_arguments(argc, argv);
  } catch (const usage_error& error) {
    std::fprintf(stderr, "corruption-campaign: %s\n%s", error.what(), usage_text);
    return 2;
  }
  try {
    const auto started = std::chrono::steady_clock::now();
    const std::string work = make_work_directory(o.work);
    const std::string kernels = TEST_KERNEL_DIR;
    // Read even without --large, because the medium kernel is its first 300,000 bytes. The length
    // check keeps the copy below from running past the end.
    const std::vector<uint8_t> large = read_file(kernels + "/test-kernel-16m.bin");
    if (large.size() < medium_kernel_size) {
      throw std::runtime_error(kernels + "/test-kernel-16m.bin: shorter than " +
                               std::to_string(medium_kernel_size) + " bytes");
    }
    const std::string medium = work + "/medium-kernel.bin";
    std::vector<std::string> made = {medium};
    for (const char* name : {"small", "medium", "large"}) {
      made.push_back(work + "/" + name + ".elf");
      made.push_back(work + "/" + name + ".bin");
    }
    // Registered before the first of them is written, so that a signal during the builds finds
    // them listed. The large names are included whether or not --large was given.
    remove_on_signal(made);
    write_file(medium, {large.begin(), large.begin() + medium_kernel_size});

    std::vector<base_image> bases;
    // Damage refers to a kernel by its position in this list, so another order would give a seed
    // other images. The large one goes last, which leaves the positions of the other two alone.
    bases.push_back(campaign::build_base("small", kernels + "/test-kernel.bin", work));
    bases.push_back(campaign::build_base("medium", medium, work));
    if (o.large) {
      bases.push_back(campaign::build_base("large", kernels + "/test-kernel-16m.bin", work));
    }
    std::printf("corruption campaign: seed %llu, %zu images, %zu at a time, work directory %s\n",
                static_cast<unsigned long long>(o.seed), o.count, o.jobs, work.c_str());
    for (const base_image& base : bases) {
      std::printf("  kernel %-6s %9u bytes, packed to %zu\n", base.kernel.name.c_str(),
                  base.kernel.unpacked_size, base.kernel.payload.size());
    }

    const std::vector<finished> done = run_all(o, bases, work);
    print_table(done);

    size_t failures = 0;
    for (const finished& f : done) {
      if (!f.outcome.failed) {
        continue;
      }
      ++failures;
      std::printf("\nFAILED: seed %llu, image %zu (%s kernel, %s: %s)\n  %s: %s\n  image kept: %s\n",
                  static_cast<unsigned long long>(o.seed), f.what.index + 1,
                  bases[f.what.kernel].kernel.name.c_str(), campaign::kind_name(f.what.kind),
                  campaign::describe(f.what).c_str(), f.outcome.end.c_str(), f.outcome.detail.c_str(),
                  image_path(work, f.what.index).c_str());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The line to repeat includes --large, which changes the damage, and leaves out --jobs and
    // --work, which don't.
    std::printf("\n%zu images, %zu failed, %.1f s; repeat with --seed %llu --count %zu%s\n", done.size(),
                failures, seconds, static_cast<unsigned long long>(o.seed), o.count,
                o.large ? " --large" : "");
    // Only a directory this run named itself is deleted. One given with --work stays even when
    // every image passed, along with the base files made in it.
    if (failures == 0 && o.work.empty()) {
      std::filesystem::remove_all(work);
    } else if (failures != 0) {
      std::printf("failing images kept in %s\n", work.c_str());
    }
    // Checked before the result is returned, so a run whose report couldn't be written out ends
    // with 2 even if every image passed.
    if (!finish_standard_output("corruption-campaign")) {
      return 2;
    }
    return failures == 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "corruption-campaign: %s\n", error.what());
    return 2;
  }
}
