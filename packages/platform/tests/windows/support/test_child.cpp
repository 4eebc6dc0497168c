// The program that the Windows process tests start. The first argument names what it does:
//   args                 prints every later argument as the system parsed it, each followed by "|"
//   exit <code>          prints "x" and exits with <code>
//   stdio                prints whether standard input is at its end and standard error is NUL
//   cwd                  prints the current folder
//   env <name>...        prints each variable's value, or "-" when unset, one per line
//   big <bytes>          prints that many "z"
//   hang <pid file>      prints "partial", starts "sleep" holding the output, writes both
//                        process ids to the file, and sleeps
//   leave <pid file>     starts "sleep" holding the output, writes both ids, prints "done", exits 0
//   sleep                sleeps for 30 seconds
//   claim <identifier>   claims the single-instance lock: prints "already running", "claimed"
//                        or the error
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <string>

#include "wendlow/platform/single_instance.hpp"

namespace {

std::string narrow(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void put(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

// Starts this program again with "sleep", its output on ours; the new process's id.
DWORD start_sleeper() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  SetHandleInformation(startup.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &info)) {
    std::exit(90);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
}

void write_ids(const wchar_t* path, DWORD child) {
  FILE* f = _wfopen(path, L"w");
  if (f == nullptr) std::exit(91);
  std::fprintf(f, "%lu %lu\n", GetCurrentProcessId(), child);
  std::fclose(f);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) return 99;
  const std::wstring mode = argv[1];
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) put(narrow(argv[i]) + "|");
  } else if (mode == L"exit" && argc > 2) {
    put("x");
    return _wtoi(argv[2]);
  } else if (mode == L"stdio") {
    char c;
    DWORD n = 1;
    const BOOL read = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr);
    put(read && n == 0 ? "stdin at end\n" : "stdin has data\n");
    const DWORD type = GetFileType(GetStdHandle(STD_ERROR_HANDLE));
    put(type == FILE_TYPE_CHAR ? "stderr is a device\n" : "stderr is something else\n");
    put(GetConsoleWindow() == nullptr ? "no console window\n" : "console window\n");
  } else if (mode == L"cwd") {
    wchar_t dir[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, dir);
    put(narrow(dir));
  } else if (mode == L"env") {
    for (int i = 2; i < argc; ++i) {
      wchar_t value[1024];
      const DWORD n = GetEnvironmentVariableW(argv[i], value, 1024);
      put((n == 0 ? std::string("-") : narrow(value)) + "\n");
    }
  } else if (mode == L"big" && argc > 2) {
    put(std::string(static_cast<std::size_t>(_wtoi(argv[2])), 'z'));
  } else if (mode == L"hang" && argc > 2) {
    put("partial\n");
    write_ids(argv[2], start_sleeper());
    Sleep(30000);
  } else if (mode == L"leave" && argc > 2) {
    write_ids(argv[2], start_sleeper());
    put("done\n");
  } else if (mode == L"claim" && argc > 2) {
    auto claim = wendlow::platform::claim_single_instance(narrow(argv[2]), [] {});
    if (!claim) {
      put(claim.error().what());
    } else {
      put(std::holds_alternative<wendlow::platform::AlreadyRunning>(*claim) ? "already running"
                                                                            : "claimed");
    }
  } else if (mode == L"sleep") {
    Sleep(30000);
  } else {
    return 98;
  }
  return 0;
}
