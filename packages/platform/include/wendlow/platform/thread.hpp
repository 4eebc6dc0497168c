#pragma once
// A thread with a stack size of our choosing, which std::thread cannot set, and a thread's
// priority.

#include <cstddef>
#include <functional>
#include <string_view>

#include "wendlow/platform/error.hpp"

namespace wendlow::platform {

// Runs `work` on a new thread with a stack of `stack_bytes`, named `name` (Linux keeps the first
// 15 bytes; Windows names no thread), and waits for it. Fails when the thread cannot be created,
// with the system's reason.
Status run_on_thread_with_stack(std::size_t stack_bytes, std::string_view name,
                                const std::function<void()>& work);

// Lowers the calling thread's priority for the rest of its life, so that threads of normal
// priority that want the same core come first: on Windows they always do; on Linux (nice 19) it
// keeps a small share, and where each program runs in a scheduling group of its own, as on many
// desktops, it gives way to the threads of its own program only. Linux lets no program without
// special rights raise it again, so this offers no way back on either system. False when the
// system refused; the thread then runs on as it was.
bool lower_this_thread_priority();

// Whether the calling thread's priority is below normal.
bool this_thread_priority_lowered();

// A thread's priority handed on to the threads it starts for a piece of work: Linux starts a
// thread at its creator's priority, Windows at normal priority. Taken on the creating thread;
// `adopt` runs first thing on each new one.
class CreatorPriority {
 public:
  CreatorPriority() : lowered_(this_thread_priority_lowered()) {}
  void adopt() const {
    if (lowered_ && !this_thread_priority_lowered()) (void)lower_this_thread_priority();
  }

 private:
  bool lowered_;
};

}  // namespace wendlow::platform
