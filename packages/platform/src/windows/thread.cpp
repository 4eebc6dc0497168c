// A thread with a stack size of our choosing, reserved up front.
#include "wendlow/platform/thread.hpp"

#include <windows.h>

#include <string>

namespace wendlow::platform {
namespace {

DWORD WINAPI thread_main(LPVOID arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, std::string_view /*name*/,
                                const std::function<void()>& work) {
  HANDLE thread = CreateThread(nullptr, stack_bytes, thread_main,
                               const_cast<void*>(static_cast<const void*>(&work)),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    const DWORD code = GetLastError();
    return Error("CreateThread failed (os error " + std::to_string(code) + ")");
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace wendlow::platform
