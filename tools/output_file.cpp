/*
 * Replaces files so that the target name shows either its old content or the complete new one. The
 * trial check and the real write create their temporary file through the same helper, so the trial
 * meets a missing or unwritable directory just as the write would. The temporary lies beside the
 * target because rename cannot cross file systems. Once it exists, a failing step removes it
 * before throwing.
 */
#include "tools/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "tools/tool_error.h"

namespace {

// A new private file ".NAME.XXXXXX" in path's directory, so that the finished
// file can be renamed over path in one step; its name lands in temporary.
int create_temporary_beside(const std::string& path, std::string& temporary) {
  // "out/boot.elf" gives "out/.boot.elf.XXXXXX" and plain "boot.elf" gives "./.boot.elf.XXXXXX".
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  temporary = directory + (slash == std::string::npos ? "/" : "") + "." + name +
                          ".XXXXXX";
  // mkstemp replaces the X's in place, so temporary then holds the real name.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    throw tool_error(path + ": cannot create a temporary file beside it: " +
                     std::strerror(errno));
  }
  return fd;
}

}  // namespace

void check_output_file(const std::string& path) {
  struct stat target {};
  // A target that does not exist yet is fine. A directory needs its own test: a temporary beside
  // it could be created, and only the final rename would fail.
  if (stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    throw tool_error(path + ": is a directory, not a file to write");
  }
  // The same temporary file write_output_file makes, made and dropped at once.
  std::string temporary;
  const int fd = create_temporary_beside(path, temporary);
  close(fd);
  unlink(temporary.c_str());
}

bool same_file(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  const bool first_exists = stat(first.c_str(), &a) == 0;
  const bool second_exists = stat(second.c_str(), &b) == 0;
  if (first_exists || second_exists) {
    return first_exists && second_exists && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }
  // Neither is there yet: the same name once ".", ".." and the links of the
  // directories that do exist are resolved.
  std::error_code first_error;
  std::error_code second_error;
  // weakly_canonical accepts a path whose tail does not exist. A name that cannot be resolved
  // counts as different.
  const auto first_path = std::filesystem::weakly_canonical(first, first_error);
  const auto second_path = std::filesystem::weakly_canonical(second, second_error);
  return !first_error && !second_error && first_path == second_path;
}

void write_output_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string temporary;
  const int fd = create_temporary_beside(path, temporary);
  // Saves the errno text first, since close and unlink may change errno. It always throws, so no
  // caller continues after it.
  const auto fail = [&](const char* what) {
    const std::string reason = std::strerror(errno);
    close(fd);
    unlink(temporary.c_str());
    throw tool_error(path + ": " + what + ": " + reason);
  };

  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered, so the loop resumes at done. An empty vector skips
    // it and yields an empty file.
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("cannot write");
    }
    done += static_cast<size_t>(wrote);
  }
  // mkstemp makes the file private; the result gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0) {
    fail("cannot set permissions");
  }
  // Flushed before the rename, so that the target name does not come to stand for data still
  // unwritten after a crash.
  if (fsync(fd) != 0) {
    fail("cannot flush");
  }
  // Not routed through fail, which would close the descriptor a second time.
  if (close(fd) != 0) {
    const std::string reason = std::strerror(errno);
    unlink(temporary.c_str());
    throw tool_error(path + ": cannot close: " + reason);
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    unlink(temporary.c_str());
    throw tool_error(path + ": cannot rename the finished file into place: " + reason);
  }
}

std::vector<uint8_t> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw tool_error(path + ": cannot open: " + std::strerror(errno));
  }
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    throw tool_error(path + ": cannot read");
  }
  return bytes;
}
