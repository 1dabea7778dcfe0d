// The host programs' files: outputs written whole or not at all, inputs read
// whole, and the names a program is given compared as files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A name from the command line and the option that gave it, for messages.
struct named_file {
  std::string option;
  std::string path;
};

// Whether two names reach one file: the same device and inode where both
// exist (so hard links and symbolic links count), otherwise the same
// absolute path once ".", ".." and symbolic links are resolved.
bool same_file(const std::string& first, const std::string& second);

// Two outputs that are one file (a later write would replace an earlier
// one), or an output that is one of the inputs (it would be overwritten).
struct file_named_twice {
  std::string message;  // e.g. "--raw ./a.elf: is the same file as -o a.elf"
  bool overwrites_input;
};
std::optional<file_named_twice> find_file_named_twice(const std::vector<named_file>& outputs,
                                                      const std::vector<named_file>& inputs);

// Refuses, naming it, a path that an output_set could not write (a
// directory, or a directory that is missing or takes no new file), so that a
// program can stop before its work rather than after it.
void check_output_file(const std::string& path);

// The outputs of one run, placed together or not at all. Each one's bytes go
// to a new temporary file beside it when it is added; commit renames every
// temporary into place only once all of them are written. Until then an
// error leaves every old file as it was, and the temporaries are removed.
//
// A name that is a symbolic link gets its file written, not the link
// replaced. An existing file that is not a regular one (a device, a FIFO,
// a terminal) cannot be replaced at all: its bytes are written into it at
// commit, before the renames.
class output_set {
 public:
  output_set() = default;
  ~output_set();
  output_set(const output_set&) = delete;
  output_set& operator=(const output_set&) = delete;

  void add(const std::string& path, const std::vector<uint8_t>& bytes);
  void commit();

 private:
  struct pending {
    std::string path;       // as given, for messages
    std::string target;     // the file the name really is
    std::string temporary;  // empty: written in place at commit
    std::vector<uint8_t> bytes_in_place;
  };
  std::vector<pending> pending_;
};

// One output on its own.
void write_output_file(const std::string& path, const std::vector<uint8_t>& bytes);

// The whole of a regular file; refuses, naming it, anything else or a file
// that cannot be read.
std::vector<uint8_t> read_whole_file(const std::string& path);
