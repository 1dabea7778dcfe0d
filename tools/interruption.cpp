#include "tools/interruption.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace interruption {
namespace {

constexpr int caught_signals[] = {SIGINT, SIGTERM, SIGHUP};

struct listed_path {
  std::string path;
  removal how;
};

// Changed only with the signals held back in the changing thread and the
// lock taken, so a handler in any thread reads it whole; the handler only
// reads it, and allocates nothing.
std::vector<listed_path> listed_paths;
std::vector<pid_t> listed_children;
bool handlers_installed = false;
std::atomic_flag list_lock = ATOMIC_FLAG_INIT;

void lock_list() {
  while (list_lock.test_and_set(std::memory_order_acquire)) {
  }
}

void unlock_list() { list_lock.clear(std::memory_order_release); }

sigset_t signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : caught_signals) {
    sigaddset(&set, number);
  }
  return set;
}

// What follows runs inside the handler: system calls only.

void remove_entries(int directory, int depth);

void remove_entry(int directory, const char* name, unsigned char type, int depth) {
  if (type != DT_DIR && unlinkat(directory, name, 0) == 0) {
    return;
  }
  if (depth == 0) {
    return;
  }
  const int inner = openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (inner < 0) {
    return;
  }
  remove_entries(inner, depth - 1);
  close(inner);
  unlinkat(directory, name, AT_REMOVEDIR);
}

// Every entry of an open directory, down to depth levels of directories.
// Removing entries while reading can make the reading skip some, so the
// reading starts over until a pass removes nothing.
void remove_entries(int directory, int depth) {
  for (int pass = 0; pass < 64; ++pass) {
    if (lseek(directory, 0, SEEK_SET) != 0) {
      return;
    }
    bool removed_any = false;
    alignas(dirent64) char buffer[2048];
    for (;;) {
      const ssize_t got = getdents64(directory, buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
          continue;
        }
        remove_entry(directory, name, entry->d_type, depth);
        removed_any = true;
      }
    }
    if (!removed_any) {
      return;
    }
  }
}

void remove_listed(const listed_path& listed) {
  const char* path = listed.path.c_str();
  switch (listed.how) {
    case removal::file:
      unlink(path);
      break;
    case removal::directory_tree: {
      const int directory = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (directory >= 0) {
        remove_entries(directory, 8);
        close(directory);
      }
      rmdir(path);
      break;
    }
    case removal::empty_directory:
      rmdir(path);
      break;
  }
}

void on_signal(int number) {
  // Never released: the program ends here. A handler in a second thread
  // waits on it until the first has ended the program.
  lock_list();
  for (const pid_t child : listed_children) {
    kill(child, number);
  }
  // A child may still be writing into a directory about to be removed.
  for (const pid_t child : listed_children) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // The latest first: files before the directories that hold them.
  for (auto listed = listed_paths.rbegin(); listed != listed_paths.rend(); ++listed) {
    remove_listed(*listed);
  }
  signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(number);
  _exit(128 + number);
}

// Called with the list locked.
void install_handlers() {
  if (handlers_installed) {
    return;
  }
  handlers_installed = true;
  for (const int number : caught_signals) {
    struct sigaction current {};
    if (sigaction(number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_mask = signal_set();
    sigaction(number, &action, nullptr);
  }
}

// The list, locked with the signals held back, and the handlers in.
class list_guard {
 public:
  list_guard() {
    lock_list();
    install_handlers();
  }
  ~list_guard() { unlock_list(); }
  list_guard(const list_guard&) = delete;
  list_guard& operator=(const list_guard&) = delete;

 private:
  held_back held_;  // first in, last out
};

void forget_child(pid_t child) {
  const list_guard guard;
  listed_children.erase(std::remove(listed_children.begin(), listed_children.end(), child), listed_children.end());
}

}  // namespace

held_back::held_back() {
  const sigset_t set = signal_set();
  pthread_sigmask(SIG_BLOCK, &set, &before_);
}

held_back::~held_back() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

void remove_on_signal(const std::string& path, removal how) {
  const list_guard guard;
  listed_paths.push_back({path, how});
}

void keep_on_signal(const std::string& path) {
  const list_guard guard;
  const auto found = std::find_if(listed_paths.rbegin(), listed_paths.rend(),
                                  [&](const listed_path& listed) { return listed.path == path; });
  if (found != listed_paths.rend()) {
    listed_paths.erase(std::next(found).base());
  }
}

int spawn_child(pid_t& child, const char* file, const posix_spawn_file_actions_t* actions, char* const argv[],
                char* const envp[]) {
  sigset_t before;
  const sigset_t set = signal_set();
  pthread_sigmask(SIG_BLOCK, &set, &before);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &before);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const int error = posix_spawnp(&child, file, actions, &attributes, argv, envp);
  posix_spawnattr_destroy(&attributes);
  if (error == 0) {
    const list_guard guard;
    listed_children.push_back(child);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return error;
}

pid_t fork_child() {
  // Forked with the list locked, so that the child's copy is whole.
  const list_guard guard;
  listed_children.reserve(listed_children.size() + 1);
  const pid_t child = fork();
  if (child == 0) {
    listed_paths.clear();
    listed_children.clear();
  } else if (child > 0) {
    listed_children.push_back(child);
  }
  return child;
}

pid_t wait_child(pid_t child, int& status) {
  // Waited for without reaping it, so that its pid cannot be reused while
  // the list still names it.
  siginfo_t info{};
  while (waitid(child < 0 ? P_ALL : P_PID, child < 0 ? 0 : static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  const held_back held;
  const pid_t ended = waitpid(info.si_pid, &status, 0);
  if (ended > 0) {
    forget_child(ended);
  }
  return ended;
}

}  // namespace interruption
