#pragma once
// Test helper: the cause text the platform layer gives for the file failures the tests provoke,
// as each system words it: the C library's message on Linux; on Windows the system's message for
// the code its file calls fail with there, followed by that code.

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace wendlow::embedder::testing {

enum class FileFailure {
  kNoSuchFolder,  // a file is made in a folder that does not exist
  kIsAFolder,     // a folder is read or removed as a file
};

inline std::string os_error_text(FileFailure failure) {
#ifdef _WIN32
  const DWORD code =
      failure == FileFailure::kNoSuchFolder ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring wide(buffer != nullptr ? buffer : L"", n);
  if (buffer != nullptr) LocalFree(buffer);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) {
    wide.pop_back();
  }
  std::string text(
      static_cast<std::size_t>(WideCharToMultiByte(
          CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr)),
      '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                      static_cast<int>(text.size()), nullptr, nullptr);
  return text + " (os error " + std::to_string(code) + ")";
#else
  return failure == FileFailure::kNoSuchFolder ? "No such file or directory" : "Is a directory";
#endif
}

}  // namespace wendlow::embedder::testing
