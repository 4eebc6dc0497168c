// A thread with a stack size of our choosing: std::thread cannot set one, pthreads can.
#include "wendlow/platform/thread.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace wendlow::platform {
namespace {

struct ThreadStart {
  std::string name;
  const std::function<void()>* work;
};

void* thread_main(void* arg) {
  const auto* start = static_cast<const ThreadStart*>(arg);
  // Named from inside, before the work runs, so the work always sees its own name.
  (void)pthread_setname_np(pthread_self(), start->name.c_str());
  (*start->work)();
  return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, std::string_view name,
                                const std::function<void()>& work) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return Error(std::strerror(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  // Linux limits thread names to 15 bytes; a longer name is cut.
  ThreadStart start{std::string(name.substr(0, 15)), &work};
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return Error(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  pthread_join(thread, nullptr);
  return {};
}

namespace {

// The nice value of a lowered thread: the lowest priority, which still gets every core that no
// thread of normal priority wants. On Linux a thread's nice value is its own, set through its id.
constexpr int kLoweredNice = 19;

id_t this_thread_id() { return static_cast<id_t>(syscall(SYS_gettid)); }

}  // namespace

bool lower_this_thread_priority() {
  return setpriority(PRIO_PROCESS, this_thread_id(), kLoweredNice) == 0;
}

bool this_thread_priority_lowered() {
  errno = 0;  // -1 is also a nice value
  const int nice = getpriority(PRIO_PROCESS, this_thread_id());
  return errno == 0 && nice > 0;
}

}  // namespace wendlow::platform
