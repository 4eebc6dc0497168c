#pragma once
// The posix_spawn set-up shared by everything this process starts: the file actions and the
// attributes owned together, a clean signal state for the child (nothing blocked, SIGPIPE back at
// its default action) and a process group or session of its own.

#include <signal.h>
#include <spawn.h>

namespace wendlow::platform::linux_os {

class SpawnSetup {
 public:
  enum class Detach {
    kProcessGroup,  // a group of its own led by the child, so the whole group can be killed
    kSession,       // a session of its own, apart from our terminal and our process group
  };

  explicit SpawnSetup(Detach detach) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    const short group_flag =
        detach == Detach::kProcessGroup ? POSIX_SPAWN_SETPGROUP : POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(
        &attr_, static_cast<short>(group_flag | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    if (detach == Detach::kProcessGroup) posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setsigmask(&attr_, &no_signals);
    posix_spawnattr_setsigdefault(&attr_, &default_signals);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace wendlow::platform::linux_os
