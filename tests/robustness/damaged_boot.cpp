/*
 * Turns one planned damage into a boot image, runs it on the board and sorts how the run ended.
 * build_base makes the intact image and keeps its payload and two addresses of its memory map;
 * boot_damaged then either builds a new image around the damaged payload or patches a copy of the
 * intact file. An outcome starts as failed and turns into a pass only at the last step, once the
 * ending is recognised and the damage allows it, so an early return reports a failure.
 */
#include "tests/robustness/damaged_boot.h"

#include <cstdio>
#include <stdexcept>

#include "board/board.h"
#include "tests/boot/boot_console.h"
#include "tests/image/image_test_support.h"

namespace campaign {

namespace {

constexpr uint32_t kernel_address = 0x80060000;
constexpr uint32_t image_start = 0x81800000;
// The boot image file holds the raw loader image from this offset on.
constexpr size_t segment_offset = 0x1000;

std::string printable(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xff would reach %02x as a negative int and print as
    // ffffffff, cut short by text. The backslash is escaped too, so a real "\x0a" in the console
    // differs from a newline.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      out += c;
    } else {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02x", byte);
      out += text;
    }
  }
  return out;
}

struct built {
  std::string elf;
  uint32_t workspace_end;
};

built build_packed(const std::vector<uint8_t>& payload, const std::string& image_path) {
  const std::string packed = image_path + ".lzma";
  write_file(packed, payload);
  const command_result made =
      run_make_boot_image({"--packed", packed, "-o", image_path, "--raw", image_path + ".bin"});
  if (made.status != 0) {
    throw std::runtime_error(made.err);
  }
  return {image_path, static_cast<uint32_t>(parse_memory_map(made.out).at("workspace end"))};
}

}  // namespace

base_image build_base(const std::string& name, const std::string& kernel_path,
                      const std::string& directory) {
  base_image base;
  base.elf = directory + "/" + name + ".elf";
  const std::string raw = directory + "/" + name + ".bin";
  const command_result made = run_make_boot_image({"-o", base.elf, "--raw", raw, kernel_path});
  if (made.status != 0) {
    throw std::runtime_error(kernel_path + ": the intact build failed: " + made.err);
  }
  const auto map = parse_memory_map(made.out);
  base.payload_start = static_cast<uint32_t>(map.at("payload_start"));
  base.workspace_end = static_cast<uint32_t>(map.at("workspace end"));
  const std::vector<uint8_t> image = read_file(raw);
  base.kernel.name = name;
  // The raw image's first byte lies at image_start, so the difference of two addresses is an
  // offset into the file: a payload_start of 0x81801000 gives 0x1000. The payload must stay the
  // last part of the image, since everything from there on is taken.
  base.kernel.payload.assign(image.begin() + (base.payload_start - image_start), image.end());
  base.kernel.unpacked_size = static_cast<uint32_t>(read_file(kernel_path).size());
  return base;
}

std::vector<std::string> files_of(const std::string& image_path) {
  return {image_path, image_path + ".lzma", image_path + ".bin"};
}

boot_outcome boot_damaged(const base_image& base, const damage& what, const std::string& image_path) {
  boot_outcome outcome;
  const std::vector<uint8_t> payload = apply(what, base.kernel.payload);

  built image;
  // The largest byte that lc + 9*lp + 45*pb can give is 8 + 36 + 180 = 224, so values from 225 on
  // stand for no settings.
  if (what.kind == damage_kind::property_byte && what.property >= 225) {
    // The build refuses such a header, as it should; the board gets it by
    // patching the intact image, whose layout the loader never reaches past.
    std::vector<uint8_t> elf = read_file(base.elf);
    elf.at(segment_offset + (base.payload_start - image_start)) = what.property;
    write_file(image_path, elf);
    write_file(image_path + ".lzma", payload);
    image = {image_path, base.workspace_end};
  } else {
    try {
      image = build_packed(payload, image_path);
    } catch (const std::runtime_error& error) {
      // A refusal counts as a failure of the campaign: failed is still true here.
      outcome.end = "build refused";
      outcome.detail = error.what();
      return outcome;
    }
  }

  board::config settings;
  settings.uart_busy_polls = 3;
  settings.fill = {0xa5, 0x5a, 0xc3, 0x3c};
  // The decoder writes the header's size from the kernel load address; the
  // loader itself only its link range, zeroed data, stack and workspace.
  settings.writable = {{kernel_address, kernel_address + what.unpacked_size},
                       {image_start, image.workspace_end}};
  // Far above any decode's cost per byte: a run that reaches it is a hang.
  settings.instruction_limit = 20'000'000ull + 500ull * what.unpacked_size +
                               100ull * payload.size() + 4ull * (image.workspace_end - image_start);

  const board::run_result result = board::run(image.elf, settings);
  outcome.instructions = result.instructions;
  outcome.seconds = result.seconds;

  bool known = false;
  boot_end end = boot_end::handoff;
  // How the board stopped and what the console holds must both match. A hand-off after an error
  // text, or a halt after the start text, stays unknown and is reported below.
  if (result.end == board::end_kind::handoff && result.console == boot_console::started) {
    known = true;
    end = boot_end::handoff;
  } else if (result.end == board::end_kind::halt && result.console == boot_console::data_error) {
    known = true;
    end = boot_end::data_error;
  } else if (result.end == board::end_kind::halt && result.console == boot_console::properties_refused) {
    known = true;
    end = boot_end::properties;
  }

  char where[64];
  std::snprintf(where, sizeof where, " (pc 0x%08x, after %llu instructions)", result.pc,
                static_cast<unsigned long long>(result.instructions));
  if (!known) {
    if (result.end == board::end_kind::fault) {
      outcome.end = "fault";
      outcome.detail = result.fault + where;
    } else if (result.end == board::end_kind::limit) {
      outcome.end = "limit";
      outcome.detail = std::string("instruction limit") + where;
    } else {
      outcome.end = "wrong console";
      outcome.detail = std::string(board::end_name(result.end)) + where + ", console \"" +
                       printable(result.console) + "\"";
    }
    return outcome;
  }
  outcome.end = end_name(end);
  // A recognised ending can still be the wrong one: a hand-off fails here when the plan allows
  // only data_error.
  if (what.allowed.count(end) == 0) {
    outcome.detail = std::string("ended in ") + end_name(end) + ", which this damage must not";
    outcome.end = "wrong end";
    return outcome;
  }
  outcome.failed = false;
  return outcome;
}

}  // namespace campaign
