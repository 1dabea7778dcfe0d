// larkspan-board: boots a boot image file on the emulated board. The console
// goes live to stdout, a one-line verdict to stderr, the JSON summary to a
// file on request; the exit code tells how the run ended (README.md).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board.h"
#include "elf_image.h"
#include "tools/number_text.h"
#include "tools/output_file.h"
#include "tools/standard_output.h"

namespace {

// Turns the command line into a board::config, runs the image once through board::run and reports
// the result. Settings and output paths are checked before the run, because a long run would be
// wasted if its results could not be written. The console and the progress display share one
// progress_line object, which tracks the cursor so that the two can take turns on one terminal.
// After the run the progress line must be finished first; then the dumps and summary are written,
// the verdict is printed and the way the run ended becomes the exit code.
enum exit_code {
  exit_handoff = 0,
  exit_halt = 1,
  exit_fault = 2,
  exit_limit = 3,
  exit_stop_at = 4,
  exit_usage = 64,
  exit_bad_image = 65,
};

const char usage_text[] =
    "usage: larkspan-board [options] boot-image.elf\n"
    "  --ram-size BYTES          RAM at physical 0 (default 64M; K and M suffixes)\n"
    "  --uart-busy-polls N       line status reads busy N times after each store (default 0)\n"
    "  --load-address ADDR       load and enter the segment here (kseg0 or kseg1)\n"
    "  --fill HEXBYTES           fill RAM with this byte pattern first (e.g. deadbeef)\n"
    "  --args A0,A1,A2,A3        the firmware's argument words\n"
    "  --handoff ADDR            hand-off address (default: the segment's address)\n"
    "  --stop-at ADDR            end the run on the first arrival here\n"
    "  --limit N                 instruction limit\n"
    "  --writable START:END      stores only inside these ranges (repeatable)\n"
    "  --run-kernel              go on after the hand-off until the kernel halts\n"
    "  --dump START:LEN:FILE     write RAM to FILE after the run (repeatable)\n"
    "  --progress START:END[:TOTAL]  progress line on stderr (a terminal) for stores there\n"
    "  --loader-progress         progress of the loader's unpack against its header's size\n"
    "  --json FILE               write the JSON summary to FILE (- for stdout: no live console)\n";

// A type of its own, so that main can print the usage text after the message; other runtime errors
// reach the outer handler and get the message alone.
struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// largest is inclusive, and what is the option's name, used only in the messages. Every numeric
// option passes through here, so they all accept the same notation.
uint64_t parse_number(const std::string& text, const char* what, uint64_t largest) {
  if (text.empty()) throw usage_error(std::string(what) + ": empty value");
  const std::optional<uint64_t> value = read_size(text, largest);
  if (!value)
    throw usage_error(std::string(what) + ": \"" + text + "\" is not a number up to " + std::to_string(largest));
  return *value;
}

// The bound of 0xffffffff is what makes the narrowing cast lossless.
uint32_t parse_word(const std::string& text, const char* what) {
  return static_cast<uint32_t>(parse_number(text, what, 0xffffffffu));
}

// Cuts at most parts - 1 times, so the last piece keeps any further separators:
// "0x80000000:16:a:b" in 3 parts gives "0x80000000", "16" and "a:b", which lets a dump's file name
// contain a colon. Too few separators throw; empty pieces are kept for the caller to judge.
std::vector<std::string> split(const std::string& text, char separator, size_t parts, const char* what) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (pieces.size() + 1 < parts) {
    const size_t at = text.find(separator, start);
    if (at == std::string::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  pieces.push_back(text.substr(start));
  if (pieces.size() != parts) throw usage_error(std::string(what) + ": \"" + text + "\" has the wrong form");
  return pieces;
}

// The bytes keep the order in which they are written: "0xdeadbeef" and "deadbeef" both give de,
// ad, be, ef.
std::vector<uint8_t> parse_fill(std::string text) {
  if (text.rfind("0x", 0) == 0) text = text.substr(2);
  // Checking every character first keeps std::stoul from throwing, and from accepting the signs
  // and leading spaces it would otherwise allow.
  if (text.empty() || text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw usage_error("--fill: \"" + text + "\" is not an even number of hex digits");
  std::vector<uint8_t> bytes;
  for (size_t at = 0; at < text.size(); at += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16)));
  return bytes;
}

constexpr uint32_t loader_link_address = 0x81800000;
// Has to agree with kernel_entry_address in boot/boot_main.cpp, where the loader unpacks;
// otherwise --loader-progress would watch the wrong stores.
constexpr uint32_t kernel_range_start = 0x80060000;

// The unpack's progress on stderr. When stdout is the same terminal, the line
// sits below the console's current line and is wiped before the console goes
// on, so the console text reads as if it had never been there.
struct progress_line {
  // Taken when main creates the object, so the rate is an average that also counts the time before
  // the first store.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool shared_terminal = false;
  // True while the line stands on the screen. On a shared terminal a console byte takes it down
  // and the next progress call draws it again.
  bool shown = false;
  int column = 0;  // of the console's cursor

  // The line has to go before the byte is written, because hide puts the cursor back where the
  // console left it, using the column from before this byte.
  void console_byte(uint8_t byte) {
    if (shown && shared_terminal) hide();
    std::fputc(byte, stdout);
    column = (byte == '\n' || byte == '\r') ? 0 : column + 1;
  }
  void operator()(uint64_t stored, uint64_t total) {
    // Moves to a fresh line below the console text; hide's one-line step up is the counterpart.
    if (!shown && shared_terminal) std::fputc('\n', stderr);
    shown = true;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The guard avoids a division by zero on a very early call. Megabytes are decimal: 5,000,000
    // bytes after 2 seconds show as 2.5 MB/s.
    const double rate = seconds > 0 ? static_cast<double>(stored) / seconds / 1e6 : 0;
    // Returns to the left edge and erases the whole line first, so a shorter text leaves nothing
    // of a longer one behind. A total of 0 shows 0.0% instead of dividing by it.
    std::fprintf(stderr, "\r\033[2Kboard: %llu of %llu bytes written (%.1f%%), %.1f MB/s",
                 static_cast<unsigned long long>(stored), static_cast<unsigned long long>(total),
                 total ? 100.0 * static_cast<double>(stored) / static_cast<double>(total) : 0.0, rate);
  }
  // Erases the progress line, goes up one row to the console's line and then right to its column.
  // This fits only the shared terminal, where the line was opened with a newline.
  void hide() {
    std::fputs("\r\033[2K\033[A\r", stderr);
    // Column 0 needs no move, and terminals take a count of 0 as 1, which would shift the console
    // text.
    if (column > 0) std::fprintf(stderr, "\033[%dC", column);
    shown = false;
  }
  // Leaves the cursor where the verdict can follow: back on the console's line, or on a new line
  // when the progress text stays visible.
  void finish() {
    if (!shown) return;
    if (shared_terminal)
      hide();
    else
      std::fputc('\n', stderr);
    shown = false;
  }
};

// Builds the line in up to two parts. A run that went on after the hand-off reads "hand-off to ...
// after N instructions, then halt at ...", while one that ended there returns early, without the
// speed figure.
std::string verdict(const board::run_result& r) {
  char text[512];
  std::string line = "board: ";
  if (r.handed_off) {
    std::snprintf(text, sizeof text, "hand-off to 0x%08x after %llu instructions", r.handoff_state.pc,
                  static_cast<unsigned long long>(r.handoff_instructions));
    line += text;
    if (r.end == board::end_kind::handoff) return line;
    line += ", then ";
  }
  const auto count = static_cast<unsigned long long>(r.instructions);
  switch (r.end) {
    case board::end_kind::handoff: break;
    case board::end_kind::halt: std::snprintf(text, sizeof text, "halt at 0x%08x after %llu instructions", r.pc, count); break;
    case board::end_kind::stop_at: std::snprintf(text, sizeof text, "stop at 0x%08x after %llu instructions", r.pc, count); break;
    case board::end_kind::limit:
      std::snprintf(text, sizeof text, "instruction limit reached at 0x%08x after %llu instructions", r.pc, count);
      break;
    case board::end_kind::fault:
      // The fault text has no fixed length; snprintf cuts the whole message to the buffer.
      std::snprintf(text, sizeof text, "fault at 0x%08x after %llu instructions: %s", r.pc, count, r.fault.c_str());
      break;
  }
  line += text;
  std::snprintf(text, sizeof text, " (%.1f million instructions per second)", r.instructions_per_second / 1e6);
  return line + text;
}

// With no default label a compiler can warn when a new end_kind is not handled; a value outside
// the enumerators counts as a fault.
int exit_for(board::end_kind end) {
  switch (end) {
    case board::end_kind::handoff: return exit_handoff;
    case board::end_kind::halt: return exit_halt;
    case board::end_kind::fault: return exit_fault;
    case board::end_kind::limit: return exit_limit;
    case board::end_kind::stop_at: return exit_stop_at;
  }
  return exit_fault;
}

}  // namespace

// The try around the whole body catches what the inner handlers let through, so failures while
// checking or writing outputs also end in a message and an exit code.
int main(int argc, char** argv) try {
  board::config settings;
  std::string image, json_path;
  progress_line progress;
  bool loader_progress = false;
  try {
    for (int index = 1; index < argc; ++index) {
      const std::string option = argv[index];
      // Takes the next argument and advances index, so the loop does not read it again as an
      // option. Each call consumes one argument, whatever it looks like: "--json -" works.
      auto value = [&]() -> std::string {
        if (index + 1 >= argc) throw usage_error(option + ": missing value");
        return argv[++index];
      };
      if (option == "--help" || option == "-h") {
        std::fputs(usage_text, stdout);
        return finish_standard_output("larkspan-board") ? 0 : exit_usage;
      } else if (option == "--ram-size") {
        settings.ram_size = static_cast<uint32_t>(parse_number(value(), "--ram-size", 0xffffffffu));
      } else if (option == "--uart-busy-polls") {
        settings.uart_busy_polls = parse_word(value(), "--uart-busy-polls");
      } else if (option == "--load-address") {
        settings.load_address = parse_word(value(), "--load-address");
      } else if (option == "--fill") {
        settings.fill = parse_fill(value());
      } else if (option == "--args") {
        const auto words = split(value(), ',', 4, "--args");
        for (int k = 0; k < 4; ++k) settings.arguments[k] = parse_word(words[k], "--args");
      } else if (option == "--handoff") {
        settings.handoff_address = parse_word(value(), "--handoff");
      } else if (option == "--stop-at") {
        settings.stop_at = parse_word(value(), "--stop-at");
      } else if (option == "--limit") {
        settings.instruction_limit = parse_number(value(), "--limit", UINT64_MAX);
      } else if (option == "--writable") {
        const auto ends = split(value(), ':', 2, "--writable");
        settings.writable.push_back({parse_word(ends[0], "--writable"), parse_word(ends[1], "--writable")});
      } else if (option == "--run-kernel") {
        settings.run_kernel = true;
      } else if (option == "--dump") {
        const auto parts = split(value(), ':', 3, "--dump");
        if (parts[2].empty()) throw usage_error("--dump: no file name");
        settings.dumps.push_back({parse_word(parts[0], "--dump"), parse_word(parts[1], "--dump"), parts[2]});
      } else if (option == "--progress") {
        const std::string text = value();
        // Splitting in two first shows whether a total follows: for "0x80060000:0x81800000:4M" the
        // second piece still contains a colon, so the text is split again in three.
        const bool with_total = split(text, ':', 2, "--progress")[1].find(':') != std::string::npos;
        const auto parts = split(text, ':', with_total ? 3 : 2, "--progress");
        settings.progress_range = {parse_word(parts[0], "--progress"), parse_word(parts[1], "--progress")};
        if (settings.progress_range.start == settings.progress_range.end)
          throw usage_error("--progress: \"" + text + "\" is an empty range");
        // Without a total the range's own length stands in, END being exclusive:
        // 0x80060000:0x80070000 gives 65536 bytes.
        settings.progress_total = with_total ? parse_number(parts[2], "--progress", UINT64_MAX)
                                             : settings.progress_range.end - settings.progress_range.start;
      } else if (option == "--loader-progress") {
        // Only noted here, since the image's name may come later on the command line.
        loader_progress = true;
      } else if (option == "--json") {
        json_path = value();
        if (json_path.empty()) throw usage_error("--json: no file name");
      } else if (!option.empty() && option[0] == '-') {
        throw usage_error("unknown option " + option);
      } else if (option.empty()) {
        // An empty image string means that no image has been named yet, so an empty name cannot be
        // let through.
        throw usage_error("empty boot image file name");
      } else if (image.empty()) {
        image = option;
      } else {
        throw usage_error("more than one boot image file: " + image + ", " + option);
      }
    }
    if (image.empty()) throw usage_error("no boot image file");
    if (loader_progress) {
      // The loader unpacks into kernel_range; the header's size lands in its
      // unpacked_size word, the seventh of the zeroed data at image_end.
      board::check_ram_size(settings.ram_size);  // before it limits the file's size
      const board::elf_segment segment = board::read_boot_image(image, settings.ram_size);
      // Rounds the end of the segment up to a multiple of 32: a memory_size of 0x5004 gives
      // 0x81805020.
      const uint32_t image_end = (loader_link_address + segment.memory_size + 31) & ~31u;
      // Runs after all options are parsed, so this range and total replace those of --progress.
      settings.progress_range = {kernel_range_start, loader_link_address};
      settings.progress_total = loader_link_address - kernel_range_start;
      // Six 32-bit words come before unpacked_size in boot/zeroed_data.h, hence 24 bytes; a change
      // of order there has to be followed here.
      settings.progress_total_word = image_end + 24;
    }
  } catch (const board::image_error& error) {
    std::fprintf(stderr, "larkspan-board: %s\n", error.what());
    return exit_bad_image;
  } catch (const usage_error& error) {
    std::fprintf(stderr, "larkspan-board: %s\n%s", error.what(), usage_text);
    return exit_usage;
  }
  // The dumps and the summary are written after the run: a file named twice,
  // or one that cannot be written, must stop it before, not after.
  std::vector<named_file> outputs;
  for (const board::dump_request& dump : settings.dumps) outputs.push_back({"--dump", dump.path});
  if (!json_path.empty() && json_path != "-") outputs.push_back({"--json", json_path});
  if (const auto twice = find_file_named_twice(outputs, {{"the boot image file", image}}))
    throw std::runtime_error(twice->message);
  for (const named_file& output : outputs) check_output_file(output.path);
  // Any name for standard output is "-": the summary follows the verdict's
  // run there, and the console does not go live in front of it.
  if (!json_path.empty() && is_standard_output(json_path)) json_path = "-";
  // Worked out after the renaming above, so a summary meant for standard output is not also added
  // to the file set.
  const bool json_file = !json_path.empty() && json_path != "-";

  // Unbuffered, so each console byte appears at once and in the right order with the progress text
  // on stderr. It has to come before the first write to stdout.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (json_path != "-") settings.console_out = [&progress](uint8_t byte) { progress.console_byte(byte); };
  // Without a terminal on stderr no callback is installed, which keeps escape sequences out of
  // redirected logs.
  if (settings.progress_range.end > settings.progress_range.start && isatty(STDERR_FILENO)) {
    progress.shared_terminal = json_path != "-" && isatty(STDOUT_FILENO);
    settings.progress = [&progress](uint64_t stored, uint64_t total) { progress(stored, total); };
  }

  board::run_result result;
  try {
    result = board::run(image, settings);
  } catch (const board::image_error& error) {
    std::fprintf(stderr, "larkspan-board: %s\n", error.what());
    return exit_bad_image;
  }
  // Has to precede the verdict, which would otherwise be appended to the progress text.
  progress.finish();

  const std::string json = json_path.empty() ? std::string() : board::to_json(result);
  // All of them or none: a failed write leaves every earlier file as it was.
  output_set files;
  // Only collects the contents; the files are written together by commit.
  for (const board::dump_request& dump : settings.dumps) files.add(dump.path, result.read(dump.start, dump.length));
  if (json_file) files.add(json_path, std::vector<uint8_t>(json.begin(), json.end()));
  files.commit();
  if (json_path == "-") std::fwrite(json.data(), 1, json.size(), stdout);
  std::fprintf(stderr, "%s\n", verdict(result).c_str());
  // The console and a summary on stdout are outputs too.
  if (!finish_standard_output("larkspan-board")) return exit_usage;
  // With --run-kernel the boot succeeded when it handed off and the kernel
  // then halted on its own.
  if (settings.run_kernel && result.handed_off && result.end == board::end_kind::halt) return exit_handoff;
  return exit_for(result.end);
} catch (const std::exception& error) {
  // Settings the board cannot honour, outputs it cannot write, and whatever
  // the host itself runs short of (memory, most likely): a message and 64,
  // never an abort.
  std::fprintf(stderr, "larkspan-board: %s\n", error.what());
  return exit_usage;
} catch (...) {
  std::fprintf(stderr, "larkspan-board: stopped by an exception of unknown type\n");
  return exit_usage;
}
