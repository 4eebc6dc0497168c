#pragma once
// Test helper: what the calling thread was given, as its system reports it: the size of its stack
// (the size reserved for it on Windows) and its name.

#include <cstddef>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace wendlow::desktop::testing {

// 0 when the system cannot tell.
inline std::size_t this_thread_stack_bytes() {
#ifdef _WIN32
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return high - low;
#else
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  std::size_t stack = 0;
  if (pthread_attr_getstacksize(&attr, &stack) != 0) stack = 0;
  pthread_attr_destroy(&attr);
  return stack;
#endif
}

// Empty when the thread has none.
inline std::string this_thread_name() {
#ifdef _WIN32
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get_description = reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  PWSTR description = nullptr;
  if (get_description == nullptr || FAILED(get_description(GetCurrentThread(), &description))) {
    return {};
  }
  const int n = WideCharToMultiByte(CP_UTF8, 0, description, -1, nullptr, 0, nullptr, nullptr);
  std::string name(n > 1 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, description, -1, name.data(), n, nullptr, nullptr);
  LocalFree(description);
  return name;
#else
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
#endif
}

}  // namespace wendlow::desktop::testing
