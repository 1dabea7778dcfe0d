// Shared by the image tests: running the image build and other commands, and
// making kernels to feed it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/temp_directory.h"

struct command_result {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs argv without a shell; tmpdir, when given, becomes its TMPDIR, cwd its
// working directory, and standard_output the file its stdout goes to
// instead of being captured.
command_result run_command(const std::vector<std::string>& argv, const std::string& tmpdir = {},
                           const std::string& cwd = {}, const std::string& standard_output = {});

// This program's environment with TMPDIR set to tmpdir (left as it is when
// tmpdir is empty).
std::vector<std::string> environment_with_tmpdir(const std::string& tmpdir);

// words as the null-ended array that exec and posix_spawn take; it points
// into words, which must outlive it.
std::vector<char*> exec_words(std::vector<std::string>& words);

// make-boot-image with these arguments.
command_result run_make_boot_image(const std::vector<std::string>& arguments,
                                   const std::string& tmpdir = {});

// The start-up object and the stand-in boot_main, as --loader-objects takes them.
std::string stand_in_loader_objects();

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::string& path);

// Bytes that do not compress: the packed kernel grows with them, byte for byte.
std::vector<uint8_t> random_bytes(size_t count, uint32_t seed);

// The memory map lines of make-boot-image's report, by their first words:
// "payload_start", "payload_end", "image_end", "stack_top", "workspace end",
// "RAM needed".
std::map<std::string, uint64_t> parse_memory_map(const std::string& report);

// Names of the files in directory (not recursive).
std::vector<std::string> directory_entries(const std::string& directory);

uint32_t big_endian_word(const std::vector<uint8_t>& bytes, size_t offset);
