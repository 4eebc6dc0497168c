// A thread with a stack size of our choosing, reserved up front, and the name it was given.
#include "wendlow/platform/thread.hpp"

#include <windows.h>

#include <string>

#include "win_text.hpp"

namespace wendlow::platform {
namespace {

DWORD WINAPI thread_main(LPVOID arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}

// Names the thread where the system can (Windows 10 1607 and later, looked up at run time so the
// program starts on earlier ones too); a name is for debuggers and crash reports only.
void name_thread(HANDLE thread, std::string_view name) {
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const auto set_description = reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description == nullptr) return;
  (void)set_description(thread, windows_os::widen(name).c_str());
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, std::string_view name,
                                const std::function<void()>& work) {
  // Started suspended, so the work always sees its own name.
  HANDLE thread = CreateThread(nullptr, stack_bytes, thread_main,
                               const_cast<void*>(static_cast<const void*>(&work)),
                               CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    const DWORD code = GetLastError();
    return Error("CreateThread failed (os error " + std::to_string(code) + ")");
  }
  name_thread(thread, name);
  ResumeThread(thread);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

bool lower_this_thread_priority() {
  return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0;
}

bool this_thread_priority_lowered() {
  const int priority = GetThreadPriority(GetCurrentThread());
  return priority != THREAD_PRIORITY_ERROR_RETURN && priority < THREAD_PRIORITY_NORMAL;
}

}  // namespace wendlow::platform
