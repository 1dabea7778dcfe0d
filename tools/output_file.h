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
// absolute path once ".", ".." and symbolic links are resolved. Only
// compared, never opened.
bool same_file(const std::string& first, const std::string& second);

// Two outputs that are one file (a later write would replace an earlier
// one), or an output that is one of the inputs (it would be overwritten).
struct file_named_twice {
  std::string message;  // e.g. "--raw ./a.elf: is the same file as -o a.elf"
  bool overwrites_input;
};
std::optional<file_named_twice> find_file_named_twice(const std::vector<named_file>& outputs,
                                                      const std::vector<named_file>& inputs);

// Whether a name reaches the file this program's standard output is (as
// /dev/stdout, /dev/fd/1 or any other name for it does). Such an output is
// written through that descriptor, and what the program would print there
// goes elsewhere.
bool is_standard_output(const std::string& path);

// Refuses, naming it, a path that an output_set could not write (a
// directory, a directory that is missing or takes no new file, a symbolic
// link that leads nowhere or that this user may not follow or write
// through), so that a program can stop before its work rather than after it.
void check_output_file(const std::string& path);

// The outputs of one run, placed together or not at all.
//
// A name that is a regular file, or no file yet, gets a new temporary file
// beside it when it is added, which commit renames over the name. A file it
// replaces keeps its permission bits, and when this program runs as root its
// owner and group too.
//
// Any other name is written into, never replaced, as the system's own open()
// of it for writing reaches it: a symbolic link (its file is written; the
// link stays), a device, a FIFO, and this program's standard output or
// error (through that descriptor, after what it already holds). Commit
// writes these first, then renames every temporary into place. So until
// the renames no regular output has changed, and an error leaves each one
// as it was, with its temporary removed; outputs written into before the
// one that failed have their new bytes.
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
    std::string path;       // as given
    std::string temporary;  // empty: written into at commit
    std::vector<uint8_t> bytes_written_into;
    int stream;  // a standard stream's descriptor that it is written through, or -1
  };
  std::vector<pending> pending_;
};

// One output on its own.
void write_output_file(const std::string& path, const std::vector<uint8_t>& bytes);

// The whole of a regular file of at most largest bytes; refuses, naming it,
// anything else, a larger file, one too large to hold in memory, or one that
// cannot be read.
std::vector<uint8_t> read_whole_file(const std::string& path, uint64_t largest = UINT64_MAX);
