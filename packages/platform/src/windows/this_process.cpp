#include "wendlow/platform/this_process.hpp"

// clang-format off
#include <windows.h>
#include <process.h>
#include <shellapi.h>
// clang-format on

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace wendlow::platform {

Result<std::filesystem::path> current_executable() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return Error("cannot read the program's own path");
  buffer.resize(n);
  return std::filesystem::path(buffer);
}

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(bytes > 0 ? static_cast<std::size_t>(bytes) : 1, '\0');
    if (bytes > 0) {
      WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), bytes, nullptr, nullptr);
    }
    text.resize(text.size() - 1);
    args.push_back(std::move(text));
  }
  LocalFree(argv);
  return args;
}

Status start_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // _wspawnv quotes nothing: each argument is quoted by the command-line rules here.
  std::vector<std::wstring> quoted{L"\"" + program.wstring() + L"\""};
  for (const auto& a : args) {
    std::wstring w = std::filesystem::path(reinterpret_cast<const char8_t*>(a.c_str())).wstring();
    std::wstring q = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : w) {
      if (c == L'\\') {
        ++slashes;
        continue;
      }
      if (c == L'"')
        q.append(slashes * 2 + 1, L'\\');
      else
        q.append(slashes, L'\\');
      slashes = 0;
      q.push_back(c);
    }
    q.append(slashes * 2, L'\\');
    q.push_back(L'"');
    quoted.push_back(std::move(q));
  }
  std::vector<const wchar_t*> argv;
  for (const auto& q : quoted) argv.push_back(q.c_str());
  argv.push_back(nullptr);
  if (_wspawnv(_P_DETACH, program.c_str(), argv.data()) == -1) {
    return Error(std::strerror(errno)).context("start " + program.string());
  }
  return {};
}

}  // namespace wendlow::platform
