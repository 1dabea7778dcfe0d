/*
 * Puts the bytes in a temporary file beside the target and renames it into place, so the target
 * changes only in the last step and a failed write leaves it as it was. Both public writers go
 * through write_whole; check_output_file tries the same temporary name without touching the
 * target.
 */
#include "dump_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace board {
namespace {

// Adding to the full path keeps the temporary in the target's directory, since rename cannot cross
// file systems; the process id keeps two processes apart.
std::string temporary_for(const std::string& path) { return path + ".partial." + std::to_string(getpid()); }

void write_whole(const std::string& path, const void* data, size_t size) {
  const std::string temporary = temporary_for(path);
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) throw std::runtime_error(path + ": cannot create " + temporary + ": " + std::strerror(errno));
  const bool written = std::fwrite(data, 1, size, file) == size;
  const int saved = errno;
  // fclose writes out what stdio still buffers, so it can fail although fwrite took every byte.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::remove(temporary.c_str());
    throw std::runtime_error(path + ": cannot write: " + std::strerror(written ? errno : saved));
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    // Kept because remove may change errno.
    const int error = errno;
    std::remove(temporary.c_str());
    throw std::runtime_error(path + ": cannot rename " + temporary + ": " + std::strerror(error));
  }
}

}  // namespace

void write_dump(const std::string& path, const std::vector<uint8_t>& bytes) {
  write_whole(path, bytes.data(), bytes.size());
}

void write_text_file(const std::string& path, const std::string& text) {
  write_whole(path, text.data(), text.size());
}

void check_output_file(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    throw std::runtime_error(path + ": is a directory, not a file to write");
  const std::string temporary = temporary_for(path);
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) throw std::runtime_error(path + ": cannot create " + temporary + ": " + std::strerror(errno));
  std::fclose(file);
  std::remove(temporary.c_str());
}

}  // namespace board
