#include "image_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include "tools/interruption.h"

extern char** environ;

std::vector<std::string> environment_with_tmpdir(const std::string& tmpdir) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (tmpdir.empty() || std::strncmp(*entry, "TMPDIR=", 7) != 0) {
      environment.emplace_back(*entry);
    }
  }
  if (!tmpdir.empty()) {
    environment.push_back("TMPDIR=" + tmpdir);
  }
  return environment;
}

std::vector<char*> exec_words(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) {
    pointers.push_back(word.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

command_result run_command(const std::vector<std::string>& argv, const std::string& tmpdir,
                           const std::string& cwd, const std::string& standard_output) {
  const temp_directory capture;
  const std::string out_path = capture.file("out");
  const std::string err_path = capture.file("err");

  std::vector<std::string> environment = environment_with_tmpdir(tmpdir);
  std::vector<char*> envp = exec_words(environment);
  std::vector<std::string> words = argv;
  std::vector<char*> args = exec_words(words);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, standard_output.empty() ? out_path.c_str() : standard_output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!cwd.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A signal that ends this program (the campaign, a test) ends it too.
  pid_t child = 0;
  const int started = interruption::spawn_child(child, args[0], &actions, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    throw std::runtime_error(argv[0] + ": cannot start: " + std::strerror(started));
  }
  int status = 0;
  if (interruption::wait_child(child, status) < 0) {
    throw std::runtime_error(argv[0] + ": lost track of it: " + std::strerror(errno));
  }

  command_result result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

command_result run_make_boot_image(const std::vector<std::string>& arguments,
                                   const std::string& tmpdir) {
  std::vector<std::string> argv = {MAKE_BOOT_IMAGE};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_command(argv, tmpdir);
}

std::string stand_in_loader_objects() {
  return std::string(STARTUP_OBJECT) + "," + STAND_IN_BOOT_MAIN_OBJECT;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error(path + ": cannot write");
  }
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error(path + ": cannot open");
  }
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> random_bytes(size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& byte : bytes) {
    byte = static_cast<uint8_t>(generator());
  }
  return bytes;
}

std::map<std::string, uint64_t> parse_memory_map(const std::string& report) {
  std::map<std::string, uint64_t> map;
  std::istringstream lines(report);
  std::string line;
  for (const char* key : {"payload_start", "payload_end", "image_end", "stack_top",
                          "workspace end", "RAM needed"}) {
    // The search for the previous key may have run to the end of the report; the end-of-file state
    // has to go before lines can be read again.
    lines.clear();
    lines.seekg(0);
    while (std::getline(lines, line)) {
      if (line.rfind(key, 0) == 0) {
        // Base 0 takes both 0x-prefixed and decimal numbers. A key without a line gets no entry,
        // so at() on the map throws in the test.
        map[key] = std::stoull(line.substr(std::strlen(key)), nullptr, 0);
        break;
      }
    }
  }
  return map;
}

std::vector<std::string> directory_entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

uint32_t big_endian_word(const std::vector<uint8_t>& bytes, size_t offset) {
  // The upper bytes are widened to unsigned first, as a byte of 0x80 or more shifted by 24 would
  // not fit an int: 80 06 00 00 gives 0x80060000.
  return uint32_t{bytes.at(offset)} << 24 | uint32_t{bytes.at(offset + 1)} << 16 |
         uint32_t{bytes.at(offset + 2)} << 8 | bytes.at(offset + 3);
}
