// A thread with a stack size of our choosing: std::thread cannot set one, pthreads can.
#include <pthread.h>

#include <cstring>
#include <string>

#include "wendlow/desktop/run.hpp"

namespace wendlow::desktop {
namespace {

void* thread_main(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, std::string_view name,
                                const std::function<void()>& work) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return Error(std::strerror(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) {
    rc = pthread_create(&thread, &attr, thread_main,
                        const_cast<void*>(static_cast<const void*>(&work)));
  }
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return Error(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  // Linux limits thread names to 15 bytes; a longer name is cut.
  const std::string short_name(name.substr(0, 15));
  (void)pthread_setname_np(thread, short_name.c_str());
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace wendlow::desktop
