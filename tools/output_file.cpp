#include "tools/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/tool_error.h"

namespace {

std::string last_error() { return std::strerror(errno); }

// Where the bytes for a name go: an existing name through its symbolic
// links, so the link stays and the file it leads to is written; a new name
// (or a link that leads nowhere) as it is.
std::string real_target(const std::string& path) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  return error ? path : real.string();
}

// A file that exists and is not a regular one, so it can only be written
// into; refuses a directory.
bool written_in_place(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    throw tool_error(path + ": is a directory, not a file to write");
  }
  return !S_ISREG(info.st_mode);
}

// A new private file beside target, so that the finished file can be renamed
// over it in one step. Its name takes only the start of target's, so that a
// name as long as a directory allows still has a temporary it allows too.
int create_temporary_beside(const std::string& path, const std::string& target,
                            std::string& temporary) {
  const size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  temporary = directory + "." + name.substr(0, 32) + ".XXXXXX";
  // mkstemp creates the name afresh (O_EXCL): nothing planted there is followed.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    const std::string reason = last_error();
    temporary.clear();
    throw tool_error(path + ": cannot create a temporary file beside it: " + reason);
  }
  return fd;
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

void write_into(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    throw tool_error(path + ": cannot open for writing: " + last_error());
  }
  if (!write_all(fd, bytes)) {
    const std::string reason = last_error();
    close(fd);
    throw tool_error(path + ": cannot write: " + reason);
  }
  if (close(fd) != 0) {
    throw tool_error(path + ": cannot close: " + last_error());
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

void check_output_file(const std::string& path) {
  if (written_in_place(path)) {
    if (access(path.c_str(), W_OK) != 0) {
      throw tool_error(path + ": cannot write: " + last_error());
    }
    return;
  }
  // The same temporary file output_set makes, made and dropped at once.
  std::string temporary;
  const int fd = create_temporary_beside(path, real_target(path), temporary);
  close(fd);
  unlink(temporary.c_str());
}

output_set::~output_set() {
  for (const pending& output : pending_) {
    if (!output.temporary.empty()) {
      unlink(output.temporary.c_str());
    }
  }
}

void output_set::add(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (written_in_place(path)) {
    pending_.push_back({path, path, {}, bytes});
    return;
  }
  pending output{path, real_target(path), {}, {}};
  const int fd = create_temporary_beside(path, output.target, output.temporary);
  // Listed at once, so the destructor removes it whatever fails next.
  pending_.push_back(output);
  const auto fail = [&](const char* what) {
    const std::string reason = last_error();
    close(fd);
    throw tool_error(path + ": " + what + ": " + reason);
  };
  if (!write_all(fd, bytes)) {
    fail("cannot write");
  }
  // mkstemp makes the file private; the result gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0) {
    fail("cannot set permissions");
  }
  if (fsync(fd) != 0) {
    fail("cannot flush");
  }
  if (close(fd) != 0) {
    throw tool_error(path + ": cannot close: " + last_error());
  }
}

void output_set::commit() {
  // The files written in place first: a write is where they fail, and
  // until the renames no regular output has changed.
  for (const pending& output : pending_) {
    if (output.temporary.empty()) {
      write_into(output.path, output.bytes_in_place);
    }
  }
  for (pending& output : pending_) {
    if (output.temporary.empty()) {
      continue;
    }
    if (rename(output.temporary.c_str(), output.target.c_str()) != 0) {
      throw tool_error(output.path + ": cannot rename the finished file into place: " + last_error());
    }
    output.temporary.clear();
  }
  pending_.clear();
}

void write_output_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  output_set output;
  output.add(path, bytes);
  output.commit();
}

std::vector<uint8_t> read_whole_file(const std::string& path) {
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
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      bytes.resize(bytes.size() + 65536);  // the file grew since fstat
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
  close(fd);
  bytes.resize(filled);
  return bytes;
}
