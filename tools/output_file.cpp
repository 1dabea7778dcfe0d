#include "tools/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "tools/interruption.h"
#include "tools/tool_error.h"

namespace {

std::string last_error() { return std::strerror(errno); }

// The descriptor, 1 or 2, of the standard stream a name reaches; -1 for none.
int standard_stream_named(const std::string& path) {
  struct stat named {};
  if (stat(path.c_str(), &named) != 0) {
    return -1;
  }
  for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat open_file {};
    if (fstat(stream, &open_file) == 0 && open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino) {
      return stream;
    }
  }
  return -1;
}

// How an output's bytes reach its name.
struct destination {
  bool renamed_over = true;  // otherwise written into
  int stream = -1;           // written through this descriptor
  bool replaces = false;     // renamed over the file described below
  struct stat replaced {};
};

[[noreturn]] void refuse_open(const std::string& path, int error) {
  struct stat name {};
  if (error == ENOENT && lstat(path.c_str(), &name) == 0 && S_ISLNK(name.st_mode)) {
    throw tool_error(path + ": a symbolic link that leads to no file; it is left as it is");
  }
  if (error == EISDIR) {
    throw tool_error(path + ": is a directory, not a file to write");
  }
  throw tool_error(path + ": cannot open for writing: " + std::strerror(error));
}

// A name that is written into is reached only as open() reaches it, so it
// is refused here wherever that open would fail: the link rules and the
// permissions are the system's. A FIFO or a device is not opened here, since
// closing this first opening would end the data a FIFO's reader sees.
void check_written_into(const std::string& path) {
  struct stat target {};
  if (stat(path.c_str(), &target) != 0) {
    refuse_open(path, errno);
  }
  if (S_ISDIR(target.st_mode)) {
    refuse_open(path, EISDIR);
  }
  if (S_ISREG(target.st_mode)) {
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      refuse_open(path, errno);
    }
    close(fd);
  } else if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    refuse_open(path, errno);
  }
}

// Whether a directory is this process's own directory of descriptors.
bool names_descriptors(const std::string& directory) {
  struct stat named {};
  struct stat descriptors {};
  return stat(directory.c_str(), &named) == 0 && stat("/proc/self/fd", &descriptors) == 0 &&
         named.st_dev == descriptors.st_dev && named.st_ino == descriptors.st_ino;
}

destination destination_of(const std::string& path) {
  destination where;
  where.stream = standard_stream_named(path);
  if (where.stream >= 0) {
    where.renamed_over = false;
    return where;
  }
  struct stat name {};
  if (lstat(path.c_str(), &name) != 0) {
    if (errno == ENOENT) {
      // /dev/fd/9 with no descriptor 9 is a link to nowhere, not a new name.
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos && names_descriptors(path.substr(0, slash + 1))) {
        throw tool_error(path + ": names a descriptor this program does not have open");
      }
      return where;  // a new file; a missing directory shows when its temporary is made
    }
    throw tool_error(path + ": cannot write: " + last_error());
  }
  if (S_ISDIR(name.st_mode)) {
    throw tool_error(path + ": is a directory, not a file to write");
  }
  if (S_ISREG(name.st_mode)) {
    where.replaces = true;
    where.replaced = name;
    return where;
  }
  check_written_into(path);
  where.renamed_over = false;
  return where;
}

// A new private file beside the name, so that the finished file can be
// renamed over it in one step. Its name takes only the start of the
// output's, so that a name as long as a directory allows still has a
// temporary it allows too. Listed for removal should a signal end the
// program.
int create_temporary_beside(const std::string& path, std::string& temporary) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  temporary = directory + "." + name.substr(0, 32) + ".XXXXXX";
  const interruption::held_back held;
  // mkstemp creates the name afresh (O_EXCL): nothing planted there is followed.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    const std::string reason = last_error();
    temporary.clear();
    throw tool_error(path + ": cannot create a temporary file beside it: " + reason);
  }
  interruption::remove_on_signal(temporary, interruption::removal::file);
  return fd;
}

void remove_temporary(const std::string& temporary) {
  const interruption::held_back held;
  unlink(temporary.c_str());
  interruption::keep_on_signal(temporary);
}

// Every byte, or false with errno set.
bool write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// The permission bits a finished temporary takes: those of the file it
// replaces, with that file's owner and group when this program may give
// them (as root); otherwise those a new file gets from the umask.
void give_permissions(int fd, const destination& where) {
  mode_t mode = 0;
  if (where.replaces) {
    bool owner_kept = where.replaced.st_uid == geteuid();
    if (geteuid() == 0) {
      owner_kept = fchown(fd, where.replaced.st_uid, where.replaced.st_gid) == 0;
    }
    // Set-user-ID and set-group-ID only on a file whose owner stayed.
    mode = where.replaced.st_mode & (owner_kept ? 07777 : 0777);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0) {
    throw tool_error("cannot set permissions: " + last_error());
  }
}

// An output written into, opened at commit as the system opens it.
struct opened_output {
  int fd = -1;
  ~opened_output() {
    if (fd >= 0) {
      close(fd);
    }
  }
};

void write_into(const std::string& path, int fd, const std::vector<uint8_t>& bytes) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    throw tool_error(path + ": cannot write: " + last_error());
  }
  if (!S_ISREG(info.st_mode)) {
    if (!write_all(fd, bytes)) {
      throw tool_error(path + ": cannot write: " + last_error());
    }
    return;
  }
  // A regular file behind a link: its new bytes from the start, then cut to
  // their length, with room taken first where the file system can, so that
  // a full disk shows before the old bytes are overwritten.
  if (!bytes.empty() && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    throw tool_error(path + ": cannot write: " + last_error());
  }
  if (!write_all(fd, bytes) || ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || fsync(fd) != 0) {
    throw tool_error(path + ": cannot write: " + last_error());
  }
}

}  // namespace

bool same_file(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  const bool first_exists = stat(first.c_str(), &a) == 0;
  const bool second_exists = stat(second.c_str(), &b) == 0;
  if (first_exists || second_exists) {
    return first_exists && second_exists && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }
  // Neither is there yet: the same name once made absolute (a relative name
  // would stay relative) and once ".", ".." and the links of the
  // directories that do exist are resolved.
  const auto resolved = [](const std::string& path) -> std::optional<std::filesystem::path> {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
      return std::nullopt;
    }
    std::filesystem::path real = std::filesystem::weakly_canonical(absolute, error);
    if (error) {
      return std::nullopt;
    }
    return real;
  };
  const auto first_path = resolved(first);
  const auto second_path = resolved(second);
  return first_path && second_path && *first_path == *second_path;
}

std::optional<file_named_twice> find_file_named_twice(const std::vector<named_file>& outputs,
                                                      const std::vector<named_file>& inputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    const named_file& output = outputs[i];
    for (const named_file& input : inputs) {
      if (same_file(output.path, input.path)) {
        return file_named_twice{output.option + " " + output.path + ": is the same file as " +
                                    input.option + " " + input.path + ", which it would overwrite",
                                true};
      }
    }
    for (size_t j = 0; j < i; ++j) {
      if (same_file(output.path, outputs[j].path)) {
        return file_named_twice{output.option + " " + output.path + ": is the same file as " +
                                    outputs[j].option + " " + outputs[j].path,
                                false};
      }
    }
  }
  return std::nullopt;
}

bool is_standard_output(const std::string& path) { return standard_stream_named(path) == STDOUT_FILENO; }

void check_output_file(const std::string& path) {
  if (!destination_of(path).renamed_over) {
    return;
  }
  // The same temporary file output_set makes, made and dropped at once.
  std::string temporary;
  close(create_temporary_beside(path, temporary));
  remove_temporary(temporary);
}

output_set::~output_set() {
  for (const pending& output : pending_) {
    if (!output.temporary.empty()) {
      remove_temporary(output.temporary);
    }
  }
}

void output_set::add(const std::string& path, const std::vector<uint8_t>& bytes) {
  const destination where = destination_of(path);
  if (!where.renamed_over) {
    pending_.push_back({path, {}, bytes, where.stream});
    return;
  }
  pending output{path, {}, {}, -1};
  const int fd = create_temporary_beside(path, output.temporary);
  // Listed at once, so the destructor removes it whatever fails next.
  pending_.push_back(output);
  const auto fail = [&](const std::string& what) {
    const std::string reason = last_error();
    close(fd);
    throw tool_error(path + ": " + what + ": " + reason);
  };
  if (!write_all(fd, bytes)) {
    fail("cannot write");
  }
  try {
    give_permissions(fd, where);
  } catch (const tool_error& error) {
    close(fd);
    throw tool_error(path + ": " + error.what());
  }
  if (fsync(fd) != 0) {
    fail("cannot flush");
  }
  if (close(fd) != 0) {
    throw tool_error(path + ": cannot close: " + last_error());
  }
}

void output_set::commit() {
  // The outputs written into first: a write is where they fail, and until
  // the renames no regular output has changed. Each is opened before any is
  // written, so that one that cannot be opened changes none.
  std::vector<opened_output> opened(pending_.size());
  for (size_t i = 0; i < pending_.size(); ++i) {
    const pending& output = pending_[i];
    if (output.temporary.empty() && output.stream < 0) {
      opened[i].fd = open(output.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (opened[i].fd < 0) {
        refuse_open(output.path, errno);
      }
    }
  }
  for (size_t i = 0; i < pending_.size(); ++i) {
    const pending& output = pending_[i];
    if (opened[i].fd >= 0) {
      write_into(output.path, opened[i].fd, output.bytes_written_into);
    } else if (output.stream >= 0) {
      // After whatever the program has printed there so far.
      std::fflush(output.stream == STDOUT_FILENO ? stdout : stderr);
      if (!write_all(output.stream, output.bytes_written_into)) {
        throw tool_error(output.path + ": cannot write: " + last_error());
      }
    }
  }
  // The renames as one step for a signal, which would otherwise leave some
  // outputs new and the rest old.
  const interruption::held_back held;
  for (pending& output : pending_) {
    if (output.temporary.empty()) {
      continue;
    }
    if (rename(output.temporary.c_str(), output.path.c_str()) != 0) {
      throw tool_error(output.path + ": cannot rename the finished file into place: " + last_error());
    }
    interruption::keep_on_signal(output.temporary);
    output.temporary.clear();
  }
  pending_.clear();
}

void write_output_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  output_set output;
  output.add(path, bytes);
  output.commit();
}

std::vector<uint8_t> read_whole_file(const std::string& path, uint64_t largest) {
  // Without O_NONBLOCK a FIFO would hold the open until a writer came.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw tool_error(path + ": cannot open: " + last_error());
  }
  const auto refuse = [&](const std::string& fault) {
    close(fd);
    throw tool_error(path + ": " + fault);
  };
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    refuse("cannot read: " + last_error());
  }
  // A directory has no bytes, and a pipe or a device no end or no fixed
  // content.
  if (S_ISDIR(info.st_mode)) {
    refuse("is a directory, not a file");
  }
  if (!S_ISREG(info.st_mode)) {
    refuse("not a regular file");
  }
  const auto too_large = [&](uint64_t size) {
    refuse(std::to_string(size) + " bytes, larger than the largest this program takes, " + std::to_string(largest) +
           " bytes");
  };
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  if (size > largest) {
    too_large(size);
  }
  // A sparse file may claim far more than this host can hold.
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::exception&) {
    refuse(std::to_string(size) + " bytes, too large to hold in memory");
  }
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      try {
        bytes.resize(bytes.size() + 65536);  // the file grew since fstat
      } catch (const std::exception&) {
        refuse("grew past what this host can hold in memory");
      }
    }
    const ssize_t got = read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      refuse("cannot read: " + last_error());
    }
    if (got == 0) {
      break;
    }
    filled += static_cast<size_t>(got);
  }
  if (filled > largest) {
    too_large(filled);
  }
  close(fd);
  bytes.resize(filled);
  return bytes;
}
