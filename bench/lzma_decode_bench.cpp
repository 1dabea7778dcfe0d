// Host decode speed of lzma_decode against `xz -d` on the same ~16 MB
// kernel-like payload packed with lc 1, lp 2, pb 2, measured in one run.
//
// The payload is the board's 16 MB test kernel when it has been built, else
// MIPS big-endian libraries of the cross toolchain concatenated to 16 MiB.
// The packed file is kept in the work folder so later runs skip the packing.
#include <dirent.h>
#include <errno.h>
#include <lzma.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lzma/lzma.h"

namespace {

constexpr size_t payload_bytes = 16u << 20;
constexpr int runs = 5;

[[noreturn]] void fail(const std::string& message) {
  fprintf(stderr, "lzma_decode_bench: %s\n", message.c_str());
  exit(1);
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return false;
  }
  bytes.clear();
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  fclose(f);
  return true;
}

// Written beside its final name and renamed, so no half file is ever kept.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temp = path + ".tmp";
  FILE* f = fopen(temp.c_str(), "wb");
  if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
    fail("cannot write " + temp + ": " + strerror(errno));
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    fail("cannot rename " + temp + " to " + path + ": " + strerror(errno));
  }
}

// MIPS big-endian ELF files and archives under dir, in name order.
void collect_mips_files(const std::string& dir, std::vector<std::string>& paths) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(d)) {
    if (entry->d_name[0] != '.') {
      names.push_back(entry->d_name);
    }
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      collect_mips_files(path, paths);
      continue;
    }
    if (!S_ISREG(info.st_mode)) {
      continue;
    }
    uint8_t head[20] = {};
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
      continue;
    }
    const size_t n = fread(head, 1, sizeof head, f);
    fclose(f);
    const bool mips_elf = n == 20 && memcmp(head, "\x7f" "ELF", 4) == 0 && head[5] == 2 &&
                          head[18] == 0 && head[19] == 8;
    const bool archive = n >= 8 && memcmp(head, "!<arch>\n", 8) == 0;
    if (mips_elf || archive) {
      paths.push_back(path);
    }
  }
}

std::vector<uint8_t> make_payload() {
  std::vector<std::string> paths;
  collect_mips_files("/usr/mips-linux-gnu/lib", paths);
  collect_mips_files("/usr/lib/gcc-cross/mips-linux-gnu/12", paths);
  std::vector<uint8_t> payload;
  std::vector<uint8_t> file;
  for (const std::string& path : paths) {
    if (read_file(path, file)) {
      payload.insert(payload.end(), file.begin(),
                     file.begin() + static_cast<std::ptrdiff_t>(
                                        std::min(file.size(), payload_bytes - payload.size())));
    }
    if (payload.size() == payload_bytes) {
      return payload;
    }
  }
  fail("only " + std::to_string(payload.size()) + " bytes of MIPS libraries found, need " +
       std::to_string(payload_bytes));
}

// The .lzma file with the unpacked size in its header, as the image carries it.
std::vector<uint8_t> pack(const std::vector<uint8_t>& payload) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 6)) {
    fail("liblzma has no preset 6");
  }
  options.lc = 1;
  options.lp = 2;
  options.pb = 2;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&stream, &options) != LZMA_OK) {
    fail("liblzma refused lc 1, lp 2, pb 2");
  }
  std::vector<uint8_t> packed(payload.size() + payload.size() / 2 + 4096);
  stream.next_in = payload.data();
  stream.avail_in = payload.size();
  stream.next_out = packed.data();
  stream.avail_out = packed.size();
  if (lzma_code(&stream, LZMA_FINISH) != LZMA_STREAM_END) {
    fail("liblzma could not pack the payload");
  }
  packed.resize(stream.total_out);
  lzma_end(&stream);
  for (int i = 0; i < 8; ++i) {
    packed[5 + i] = static_cast<uint8_t>(uint64_t{payload.size()} >> (8 * i));
  }
  return packed;
}

double seconds_now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double time_xz(const std::string& xz, const std::string& packed_path) {
  const double start = seconds_now();
  const pid_t child = fork();
  if (child == 0) {
    FILE* null = freopen("/dev/null", "wb", stdout);
    (void)null;
    execlp(xz.c_str(), xz.c_str(), "-d", "-c", "--format=lzma", packed_path.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    fail(xz + " -d could not decode " + packed_path);
  }
  return seconds_now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  std::string xz = "xz";
  std::string work = ".";
  std::string kernel;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--xz") {
      xz = argv[i + 1];
    } else if (option == "--work") {
      work = argv[i + 1];
    } else if (option == "--kernel") {
      kernel = argv[i + 1];
    } else {
      fail("unknown option " + option + " (use --xz PATH, --work DIR, --kernel FILE)");
    }
  }

  std::vector<uint8_t> payload;
  std::string source = kernel;
  if (kernel.empty() || !read_file(kernel, payload)) {
    payload = make_payload();
    source = "MIPS libraries, concatenated";
  }
  const std::string packed_path = work + "/bench-payload.lzma";
  const std::string raw_path = work + "/bench-payload.bin";
  std::vector<uint8_t> cached_raw;
  std::vector<uint8_t> packed;
  if (!read_file(raw_path, cached_raw) || cached_raw != payload ||
      !read_file(packed_path, packed)) {
    packed = pack(payload);
    write_file(packed_path, packed);
    write_file(raw_path, payload);
  }

  std::vector<uint8_t> output(payload.size());
  double ours = 1e9;
  for (int run = 0; run < runs; ++run) {
    packed_cursor = packed.data();
    packed_remaining = static_cast<uint32_t>(packed.size());
    const double start = seconds_now();
    if (!lzma_read_header()) {
      fail("the packed payload's property byte was refused");
    }
    const lzma_result result = lzma_decode(&lzma_properties, packed_cursor, packed_remaining,
                                           output.data(), unpacked_size);
    ours = std::min(ours, seconds_now() - start);
    if (result != lzma_ok || output != payload) {
      fail("lzma_decode did not reproduce the payload");
    }
  }
  double theirs = 1e9;
  for (int run = 0; run < runs; ++run) {
    theirs = std::min(theirs, time_xz(xz, packed_path));
  }

  const double megabytes = static_cast<double>(payload.size()) / 1e6;
  printf("payload: %s\n", source.c_str());
  printf("  %zu bytes, packed to %zu (lc 1, lp 2, pb 2), best of %d runs\n", payload.size(),
         packed.size(), runs);
  printf("%-22s %10s %10s\n", "decoder", "seconds", "MB/s");
  printf("%-22s %10.3f %10.1f\n", "lzma_decode (host)", ours, megabytes / ours);
  printf("%-22s %10.3f %10.1f\n", "xz -d", theirs, megabytes / theirs);
  printf("%-22s %21.2f\n", "ratio (lzma_decode/xz)", theirs / ours);
  return 0;
}
