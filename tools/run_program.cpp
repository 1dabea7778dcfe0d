#include "tools/run_program.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "tools/interruption.h"
#include "tools/tool_error.h"

extern char** environ;

std::string operand_name(const std::string& path) {
  if (!path.empty() && (path[0] == '-' || path[0] == '@' || path[0] == '=')) {
    return "./" + path;
  }
  return path;
}

void run_program(const std::vector<std::string>& argv, const std::string& directory) {
  if (argv.empty()) {
    throw tool_error("run_program: no program given");
  }
  std::string command;
  for (const std::string& word : argv) {
    command += (command.empty() ? "" : " ") + word;
  }

  std::vector<char*> words;
  for (const std::string& word : argv) {
    words.push_back(const_cast<char*>(word.c_str()));
  }
  words.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!directory.empty() && posix_spawn_file_actions_addchdir_np(&actions, directory.c_str()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    throw tool_error(argv[0] + ": cannot run it in " + directory);
  }
  pid_t child = 0;
  const int started = interruption::spawn_child(child, argv[0].c_str(), &actions, words.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    throw tool_error(argv[0] + ": cannot start: " + std::strerror(started));
  }

  int status = 0;
  if (interruption::wait_child(child, status) < 0) {
    throw tool_error(argv[0] + ": lost track of it: " + std::strerror(errno));
  }
  if (WIFSIGNALED(status)) {
    throw tool_error(argv[0] + ": killed by signal " + std::to_string(WTERMSIG(status)) +
                     " while running: " + command);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw tool_error(argv[0] + ": failed with exit status " +
                     std::to_string(WEXITSTATUS(status)) + ": " + command);
  }
}
