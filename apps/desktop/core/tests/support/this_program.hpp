#pragma once
// Test helper: the path of this test program as the system gives it, apart from the code under
// test.

#include <filesystem>

#ifdef _WIN32
// (winsock2.h before windows.h, for the HTTP library the tests include too)
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <string>
#endif

namespace wendlow::desktop::testing {

inline std::filesystem::path this_program() {
#ifdef _WIN32
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
#else
  return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

}  // namespace wendlow::desktop::testing
