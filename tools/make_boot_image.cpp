// make-boot-image: packs a kernel, links the loader around it, and writes the
// raw loader image and the boot image file the firmware loads.
//
//   make-boot-image [--lc N] [--lp N] [--pb N] [--dict-size N] [--ram-size N]
//                   [--loader-objects FILE,FILE,...] [-o OUT.elf] [--raw OUT.bin]
//                   [--loader-elf OUT-linked.elf] [KERNEL]
//
// The defaults (the loader's objects, the linker scripts, the cross tools and
// the kernel) are this build's own; see CMakeLists.txt.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/boot_image_file.h"
#include "tools/elf_symbols.h"
#include "tools/kernel_packing.h"
#include "tools/memory_layout.h"
#include "tools/number_text.h"
#include "tools/output_file.h"
#include "tools/run_program.h"
#include "tools/standard_output.h"
#include "tools/temp_directory.h"
#include "tools/tool_error.h"

namespace {

// The initializers are the defaults, so parse_arguments overwrites only what the command line
// names. loader_objects and raw_output start empty and are filled at its end: one is a list still
// to be split, the other depends on the final value of output.
struct request {
  std::string kernel = LARKSPAN_DEFAULT_KERNEL;
  std::string packed_kernel;  // an LZMA alone file to carry as it is
  bool settings_given = false;  // --lc, --lp, --pb or --dict-size
  std::string output = "boot-image.elf";
  std::string raw_output;  // empty: beside the output, with .bin
  bool raw_given = false;  // named by --raw, not put beside the output
  std::string loader_elf;  // empty: not kept
  std::vector<std::string> loader_objects;
  packing_settings packing;
  uint64_t ram_size = memory_layout::default_ram_size;
};

// Derived from tool_error, so main has to catch it first: this kind prints the usage text as well
// and exits with 2 instead of 1.
struct usage_error : tool_error {
  using tool_error::tool_error;
};

// The default kernel is joined in by literal concatenation, so LARKSPAN_DEFAULT_KERNEL must be
// defined as a quoted string.
const char usage_text[] =
    "usage: make-boot-image [--lc N] [--lp N] [--pb N] [--dict-size N] [--ram-size N]\n"
    "                       [--loader-objects FILE,FILE,...] [-o OUT.elf] [--raw OUT.bin]\n"
    "                       [--loader-elf OUT-linked.elf] [--packed FILE.lzma | KERNEL]\n"
    "Defaults: lc 1, lp 2, pb 2, the strongest preset's dictionary, 64 MiB of RAM,\n"
    "-o boot-image.elf, --raw beside -o with .bin, KERNEL " LARKSPAN_DEFAULT_KERNEL "\n"
    "--loader-elf keeps the linked loader, with every link-time symbol.\n"
    "--packed carries an already packed kernel (LZMA alone format) as it is.\n";

// Empty items are dropped: "a.o,,b.o," gives a.o and b.o, and an empty list or one of commas alone
// gives no items. For the last item comma is npos, and substr cuts the huge count off at the end
// of the text.
std::vector<std::string> split_list(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma - start);
    if (!item.empty()) {
      items.push_back(item);
    }
    if (comma == std::string::npos) {
      return items;
    }
    start = comma + 1;
  }
}

// Decimal, or hexadecimal after 0x; nothing else, and nothing above limit.
uint64_t parse_number(const std::string& option, const std::string& text, uint64_t limit) {
  const std::optional<uint64_t> value = read_number(text, limit);
  if (!value) {
    throw usage_error(option + ": '" + text + "' is not a number from 0 to " + std::to_string(limit));
  }
  return *value;
}

request parse_arguments(int argc, char** argv) {
  request out;
  bool kernel_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    std::string value;
    bool has_value = false;
    if (word.rfind("--", 0) == 0 && word.find('=') != std::string::npos) {
      value = word.substr(word.find('=') + 1);
      word = word.substr(0, word.find('='));
      has_value = true;
    }
    // An empty value is refused, never read as "not given": --packed ''
    // must not quietly pack the default kernel.
    const auto take_value = [&]() {
      if (!has_value) {
        if (i + 1 >= argc) {
          throw usage_error(word + ": needs a value");
        }
        value = argv[++i];
      }
      if (value.empty()) {
        throw usage_error(word + ": empty value");
      }
      return value;
    };
    if (word == "--lc") {
      out.packing.lc = static_cast<uint32_t>(parse_number(word, take_value(), 0xffffffffu));
      out.settings_given = true;
    } else if (word == "--lp") {
      out.packing.lp = static_cast<uint32_t>(parse_number(word, take_value(), 0xffffffffu));
      out.settings_given = true;
    } else if (word == "--pb") {
      out.packing.pb = static_cast<uint32_t>(parse_number(word, take_value(), 0xffffffffu));
      out.settings_given = true;
    } else if (word == "--dict-size") {
      out.packing.dict_size = static_cast<uint32_t>(parse_number(word, take_value(), 0xffffffffu));
      out.settings_given = true;
    } else if (word == "--ram-size") {
      // kseg0 reaches 512 MiB of RAM; the loader can use no more. Read as the
      // board reads its own --ram-size, so that one value serves both.
      const std::string text = take_value();
      const std::optional<uint64_t> size = read_size(text, 0x20000000u);
      if (!size) {
        throw usage_error(word + ": '" + text + "' is not a size from 0 to 536870912 (C notation, optional K or M)");
      }
      out.ram_size = *size;
    } else if (word == "--loader-objects") {
      out.loader_objects = split_list(take_value());
      if (out.loader_objects.empty()) {
        throw usage_error("--loader-objects: no file given");
      }
    } else if (word == "-o" || word == "--output") {
      out.output = take_value();
    } else if (word == "--raw") {
      out.raw_output = take_value();
    } else if (word == "--packed") {
      out.packed_kernel = take_value();
    } else if (word == "--loader-elf") {
      out.loader_elf = take_value();
    } else if (word == "-h" || word == "--help") {
      std::fputs(usage_text, stdout);
      std::exit(finish_standard_output("make-boot-image") ? 0 : 1);
    } else if (!word.empty() && word[0] == '-') {
      throw usage_error(word + ": unknown option");
    } else if (word.empty()) {
      throw usage_error("the kernel: empty file name");
    } else if (kernel_given) {
      throw usage_error(word + ": only one kernel can be given (already " + out.kernel + ")");
    } else {
      out.kernel = word;
      kernel_given = true;
    }
  }
  if (kernel_given && !out.packed_kernel.empty()) {
    throw usage_error("--packed: " + out.packed_kernel + " and the kernel " + out.kernel +
                      " cannot both be given");
  }
  if (!out.packed_kernel.empty() && out.settings_given) {
    throw usage_error("--packed: " + out.packed_kernel +
                      " is carried as it is; its header gives lc, lp, pb and the dictionary");
  }
  out.raw_given = !out.raw_output.empty();
  if (!out.raw_given) {
    const std::string suffix = ".elf";
    const std::string& o = out.output;
    const bool ends_elf = o.size() > suffix.size() &&
                          o.compare(o.size() - suffix.size(), suffix.size(), suffix) == 0;
    out.raw_output = (ends_elf ? o.substr(0, o.size() - suffix.size()) : o) + ".bin";
  }
  if (out.loader_objects.empty()) {
    out.loader_objects = split_list(LARKSPAN_DEFAULT_LOADER_OBJECTS);
  }
  return out;
}

// Refuses two names for one file among the outputs and the inputs: a later
// output would overwrite an earlier one, or an input, and the build would
// still report every file it wrote.
void refuse_one_file_named_twice(const request& job) {
  std::vector<named_file> inputs = {job.packed_kernel.empty()
                                        ? named_file{"the kernel", job.kernel}
                                        : named_file{"--packed", job.packed_kernel}};
  for (const std::string& object : job.loader_objects) {
    inputs.push_back({"--loader-objects", object});
  }
  std::vector<named_file> outputs = {
      {"-o", job.output}, {job.raw_given ? "--raw" : "--raw (beside -o)", job.raw_output}};
  if (!job.loader_elf.empty()) {
    outputs.push_back({"--loader-elf", job.loader_elf});
  }
  if (const auto twice = find_file_named_twice(outputs, inputs)) {
    if (twice->overwrites_input) {
      throw tool_error(twice->message);
    }
    throw usage_error(twice->message);
  }
}

void build(const request& job_request) {
  request job = job_request;
  // Every output is checked before the work: a build refused only at the end
  // would have packed a large kernel for nothing.
  refuse_one_file_named_twice(job);
  check_output_file(job.raw_output);
  check_output_file(job.output);
  if (!job.loader_elf.empty()) {
    check_output_file(job.loader_elf);
  }
  std::vector<uint8_t> packed;
  uint64_t kernel_size = 0;
  if (job.packed_kernel.empty()) {
    const std::vector<uint8_t> kernel = read_kernel(job.kernel);
    check_packing_settings(job.kernel, job.packing);
    packed = pack_kernel(job.kernel, kernel, job.packing);
    kernel_size = kernel.size();
  } else {
    job.kernel = job.packed_kernel;
    packed = read_packed_kernel(job.packed_kernel, job.packing, kernel_size);
  }

  const temp_directory work;
  write_output_file(work.file("payload.bin"), packed);
  // Relative names: objcopy names its symbols after the input file as given.
  run_program({LARKSPAN_OBJCOPY, "-I", "binary", "-O", "elf32-tradbigmips", "-B", "mips",
               "--rename-section", ".data=.payload,alloc,load,readonly,data,contents",
               "payload.bin", "payload.o"},
              work.path());

  std::vector<std::string> link = {LARKSPAN_LD, "-nostdlib", "-static", "--gc-sections",
                                   "--build-id=none", "--no-undefined", "--fatal-warnings",
                                   "-T", LARKSPAN_LOADER_SCRIPT, "-o", work.file("loader.elf"),
                                   "--start-group"};
  // Each one reaches the linker as a file, never as an option.
  for (const std::string& object : job.loader_objects) {
    link.push_back(operand_name(object));
  }
  link.push_back("--end-group");
  link.push_back(work.file("payload.o"));
  run_program(link);

  // The linker's own view of the layout must be the one the rules give.
  const std::string linked = work.file("loader.elf");
  const auto symbols = read_elf_symbols(linked, read_whole_file(linked));
  const auto value = [&](const char* name) { return symbol_value(linked, symbols, name); };
  const uint32_t payload_start = value("payload_start");
  const uint32_t payload_end = value("payload_end");
  const memory_layout::memory_map map =
      memory_layout::map_for(payload_start, payload_end, job.packing.lc, job.packing.lp);
  const struct {
    const char* name;
    uint64_t expected;
  } placed[] = {
      {"image_start", memory_layout::image_start},
      {"startup", memory_layout::image_start},
      {"image_end", map.image_end},
      {"packed_remaining", map.image_end},
      {"packed_cursor", map.image_end + 4},
      {"lzma_properties", map.image_end + 8},
      {"unpacked_size", map.image_end + 24},
      {"kernel_load_address", map.image_end + 28},
      {"zero_end", map.zero_end},
      {"boot_stack", map.zero_end},
      {"stack_top", map.stack_top},
      {"lzma_workspace", map.stack_top},
  };
  for (const auto& symbol : placed) {
    if (value(symbol.name) != symbol.expected) {
      char text[128];
      std::snprintf(text, sizeof text, ": %s is at 0x%08x, the layout puts it at 0x%08llx",
                    symbol.name, value(symbol.name),
                    static_cast<unsigned long long>(symbol.expected));
      throw tool_error(linked + text);
    }
  }
  if (payload_end - payload_start != packed.size() || (payload_start & 3) != 0) {
    throw tool_error(linked + ": the payload lies at " + std::to_string(payload_start) + " to " +
                     std::to_string(payload_end) + ", not on a word boundary or not " +
                     std::to_string(packed.size()) + " bytes long");
  }
  memory_layout::check_fits(job.kernel, map, job.packing.lc, job.packing.lp, job.ram_size);

  // The raw image is the link's bytes from image_start to payload_end.
  run_program({LARKSPAN_OBJCOPY, "-O", "binary", "loader.elf", "loader.bin"}, work.path());
  const std::vector<uint8_t> raw = read_whole_file(work.file("loader.bin"));
  if (raw.size() != payload_end - memory_layout::image_start ||
      !std::equal(packed.begin(), packed.end(), raw.end() - static_cast<long>(packed.size()))) {
    throw tool_error(work.file("loader.bin") + ": " + std::to_string(raw.size()) +
                     " bytes that do not end in the packed kernel; expected " +
                     std::to_string(payload_end - memory_layout::image_start));
  }

  const std::vector<uint8_t> image = wrap_raw_image(raw, work.path());

  output_set outputs;
  outputs.add(job.raw_output, raw);
  outputs.add(job.output, image);
  if (!job.loader_elf.empty()) {
    outputs.add(job.loader_elf, read_whole_file(linked));
  }
  outputs.commit();

  // An image written to standard output keeps it to itself.
  std::FILE* report = stdout;
  for (const std::string& output : {job.raw_output, job.output, job.loader_elf}) {
    if (!output.empty() && is_standard_output(output)) {
      report = stderr;
    }
  }
  std::fprintf(report, "kernel         %s: %zu bytes, packed to %zu (lc %u, lp %u, pb %u)\n", job.kernel.c_str(),
               static_cast<size_t>(kernel_size), packed.size(), job.packing.lc, job.packing.lp, job.packing.pb);
  std::fputs(memory_layout::describe(map, job.packing.lc, job.packing.lp, job.ram_size).c_str(), report);
  std::fprintf(report, "raw image      %s: %zu bytes\nboot image     %s: %zu bytes\n", job.raw_output.c_str(),
               raw.size(), job.output.c_str(), image.size());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    build(parse_arguments(argc, argv));
    return finish_standard_output("make-boot-image") ? 0 : 1;
  } catch (const usage_error& error) {
    std::fprintf(stderr, "make-boot-image: %s\n%s", error.what(), usage_text);
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make-boot-image: %s\n", error.what());
    return 1;
  }
}
