// The fake git of the Windows git tests. FakeGit (support/fake_git.hpp) copies it to
// <folder>\bin\git.exe with a file "mode" beside it that names what it does; each mode is the
// Windows form of one shell body of the Linux tests, and `log` stands for their $LOG, the file
// "log" in <folder>:
//   record    appends "<working folder>|<arguments>" to the log; fails with 128 in a folder
//             holding "not-a-repo"; else answers like a repository on branch "main" whose origin
//             is https://Example.COM/team/tool.git, and fails other commands
//   together  creates "log.started.<process id>" and answers only once three such files exist
//             (giving up after 150 looks 20 ms apart): "/top" to the top-level question, "HEAD"
//             to the branch question, and fails other commands
//   outputs   prints by its first argument: lf, crlf, blank, empty, invalid, failing (exit 1),
//             noisy (one line on each output)
//   hang      appends its process id to "log.leaders", starts itself again to sleep 60 s on its
//             output, appends that process's id to "log.children" and waits for it
//   env       appends the number of its WENDLOW_* variables to "log.env"; answers the top-level
//             question with the working folder, and fails other commands
// Without a mode file beside it, it is a git planted where none may be run: it writes
// "planted.log" in its working folder.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

constexpr wchar_t kSleepArgument[] = L"--fake-git-sleep";

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// Bytes as they are, on a handle: no line-ending translation.
void put(DWORD which, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
void out(const std::string& bytes) { put(STD_OUTPUT_HANDLE, bytes); }

// One write at the end of the file, as the shell's ">>": lines of processes running at the same
// time never mix.
void append(const stdfs::path& file, const std::string& line) {
  HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) std::exit(90);
  const std::string bytes = line + "\n";
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

stdfs::path self() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

stdfs::path working_folder() {
  wchar_t dir[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, dir);
  return dir;
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

int record(const stdfs::path& log, const std::vector<std::string>& args) {
  const stdfs::path cwd = working_folder();
  const std::string command = joined(args);
  append(log, narrow(cwd.native()) + "|" + command);
  if (stdfs::exists(cwd / "not-a-repo")) return 128;
  if (command == "rev-parse --show-toplevel") {
    out(narrow(cwd.native()) + "\n");
  } else if (command == "rev-parse --abbrev-ref HEAD") {
    out("main\n");
  } else if (command == "config --get remote.origin.url") {
    out("https://Example.COM/team/tool.git\n");
  } else {
    return 1;
  }
  return 0;
}

int together(const stdfs::path& log, const std::vector<std::string>& args) {
  const std::string prefix = log.filename().string() + ".started.";
  std::ofstream(log.parent_path() / (prefix + std::to_string(GetCurrentProcessId())));
  for (int i = 0;; ++i) {
    int started = 0;
    for (const auto& e : stdfs::directory_iterator(log.parent_path())) {
      if (e.path().filename().string().starts_with(prefix)) ++started;
    }
    if (started >= 3) break;
    if (i >= 150) return 1;
    Sleep(20);
  }
  const std::string command = joined(args);
  if (command == "rev-parse --show-toplevel") {
    out("/top\n");
  } else if (command == "rev-parse --abbrev-ref HEAD") {
    out("HEAD\n");
  } else {
    return 1;
  }
  return 0;
}

int outputs(const std::vector<std::string>& args) {
  const std::string which = args.empty() ? "" : args[0];
  if (which == "lf") out("x y\n");
  if (which == "crlf") out("  x\r\n");
  if (which == "blank") out(" \n\t");
  if (which == "invalid") out("a\377b");
  if (which == "failing") {
    out("text\n");
    return 1;
  }
  if (which == "noisy") {
    out("out\n");
    put(STD_ERROR_HANDLE, "err\n");
  }
  return 0;
}

// The sleeping child holds our output, as a shell's background "sleep" does.
int hang(const stdfs::path& log) {
  append(log.string() + ".leaders", std::to_string(GetCurrentProcessId()));
  std::wstring line = L"\"" + self().native() + L"\" " + kSleepArgument;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  SetHandleInformation(startup.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self().c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &info)) {
    return 91;
  }
  append(log.string() + ".children", std::to_string(info.dwProcessId));
  WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return 0;
}

int count_env(const stdfs::path& log, const std::vector<std::string>& args) {
  int count = 0;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* e = strings; e != nullptr && *e != L'\0'; e += std::wcslen(e) + 1) {
    if (std::wcsncmp(e, L"WENDLOW_", 8) == 0) ++count;
  }
  FreeEnvironmentStringsW(strings);
  append(log.string() + ".env", std::to_string(count));
  if (joined(args) != "rev-parse --show-toplevel") return 1;
  out(narrow(working_folder().native()) + "\n");
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 99;
  if (argc == 2 && std::wcscmp(argv[1], kSleepArgument) == 0) {
    Sleep(60000);
    return 0;
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));

  const stdfs::path bin = self().parent_path();
  std::string mode;
  if (!std::getline(std::ifstream(bin / "mode"), mode)) {
    std::ofstream(working_folder() / "planted.log") << "planted\n";
    return 0;
  }
  const stdfs::path log = bin.parent_path() / "log";
  if (mode == "record") return record(log, args);
  if (mode == "together") return together(log, args);
  if (mode == "outputs") return outputs(args);
  if (mode == "hang") return hang(log);
  if (mode == "env") return count_env(log, args);
  return 98;
}
