// What a host program has made and has running, taken away when SIGINT,
// SIGTERM or SIGHUP ends it: its temporary files and directories are
// removed and the programs it started are ended (and waited for) first, so
// that none of them goes on writing. The program then ends with the
// signal's usual status, as if it had not caught it.
//
// The handlers go in when the first thing is listed, and only for a signal
// whose action is still the default one: a signal the program was started
// with ignored (nohup, a background job) stays ignored.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <string>

namespace interruption {

// While one lives, the three signals wait in this thread, so that making a
// file and listing it, or reaping a child and forgetting it, happen as one
// step for the handler.
class held_back {
 public:
  held_back();
  ~held_back();
  held_back(const held_back&) = delete;
  held_back& operator=(const held_back&) = delete;

 private:
  sigset_t before_;
};

enum class removal {
  file,
  directory_tree,   // a private directory, with everything in it
  empty_directory,  // only if nothing is left in it (kept files keep it)
};

// Listed right after it is made, with the signals held back.
void remove_on_signal(const std::string& path, removal how);
// No longer this program's to remove: renamed into place, removed, or kept.
void keep_on_signal(const std::string& path);

// posix_spawnp, with the child listed before a signal can come; it starts
// with this thread's signal mask as it was. 0 or the error.
int spawn_child(pid_t& child, const char* file, const posix_spawn_file_actions_t* actions, char* const argv[],
                char* const envp[]);
// fork, with the child listed in the parent; in the child the parent's list
// is dropped, since what it names is the parent's to remove.
pid_t fork_child();
// Waits until child (any child, for -1) has ended, then reaps and forgets it
// in one step. Its pid, with its status; -1 with errno on failure.
pid_t wait_child(pid_t child, int& status);

}  // namespace interruption
