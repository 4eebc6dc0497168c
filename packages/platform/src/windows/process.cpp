// Windows: CreateProcessW from a quoted command line, the program resolved to an absolute path
// first (so the system never searches the current folder), no console window, standard output
// through a pipe, standard input and error on NUL, and the program with every process it starts
// in a job object, which is terminated as a whole when the time limit passes.

#include "wendlow/platform/process.hpp"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "win_handle.hpp"
#include "win_text.hpp"

namespace wendlow::platform {
namespace {

using Clock = std::chrono::steady_clock;
using windows_os::widen;

using windows_os::Handle;
using windows_os::os_error;

bool ends_with_ci(std::wstring_view text, std::wstring_view suffix) {
  if (text.size() < suffix.size()) return false;
  const auto tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(),
                    [](wchar_t a, wchar_t b) { return towlower(a) == towlower(b); });
}

// CreateProcess hands .bat and .cmd files to cmd.exe, which parses the arguments again by its
// own rules; no quoting makes that safe, so such programs are never started.
bool is_batch_file(std::wstring_view path) {
  return ends_with_ci(path, L".bat") || ends_with_ci(path, L".cmd");
}

bool is_bare_name(std::wstring_view name) {
  return name.find_first_of(L"\\/:") == std::wstring_view::npos;
}

// One argument as the C runtime's command-line parser (and CommandLineToArgvW) reads it back:
// quoted when empty or holding blanks or quotes; backslashes are doubled only where they precede
// a quote.
void append_quoted(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

std::wstring command_line(const std::wstring& program, const std::vector<std::string>& args) {
  // The program name is read up to its closing quote, without backslash escapes; a Windows
  // path holds no quote.
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& arg : args) {
    line += L' ';
    append_quoted(line, widen(arg));
  }
  return line;
}

bool name_has_prefix(std::wstring_view entry, std::wstring_view prefix) {
  // Variable names are case-insensitive on Windows.
  if (entry.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), entry.begin(),
                    [](wchar_t a, wchar_t b) { return towupper(a) == towupper(b); });
}

// This process's environment without the variables whose names start with one of `prefixes`,
// as a block for CreateProcessW; empty when nothing is left out (the child then inherits); none
// when the environment cannot be read (the child must not inherit what it should not see).
std::optional<std::wstring> filtered_environment(const std::vector<std::string>& prefixes) {
  if (prefixes.empty()) return std::wstring();
  std::vector<std::wstring> wide_prefixes;
  for (const auto& p : prefixes) {
    if (!p.empty()) wide_prefixes.push_back(widen(p));
  }
  wchar_t* strings = GetEnvironmentStringsW();
  if (strings == nullptr) return std::nullopt;
  std::wstring block;
  for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring_view view(entry);
    // Entries that start with "=" hold the current folder of each drive, not a variable.
    const bool dropped =
        view.front() != L'=' &&
        std::any_of(wide_prefixes.begin(), wide_prefixes.end(),
                    [&](const std::wstring& p) { return name_has_prefix(view, p); });
    if (dropped) continue;
    block += view;
    block += L'\0';
  }
  FreeEnvironmentStringsW(strings);
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

std::optional<std::wstring> env_wide(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
  if (got == 0 || got >= n) return std::nullopt;
  value.resize(got);
  return value;
}

bool is_file(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Result<std::wstring> program_path(const std::string& program) {
  const std::wstring wide = widen(program);
  if (is_bare_name(wide)) {
    auto found = resolve_program(program);
    if (!found) return std::move(found).error();
    return found->native();
  }
  if (is_batch_file(wide)) return Error("batch files are not started");
  return wide;
}

// Reads the pipe to its end on a thread of its own, so the caller can wait for output and
// exit together with one time limit.
struct OutputReader {
  HANDLE pipe = nullptr;
  std::string output;
  DWORD error = ERROR_SUCCESS;

  static DWORD WINAPI run(void* self) {
    auto* reader = static_cast<OutputReader*>(self);
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(reader->pipe, buf, sizeof buf, &n, nullptr)) {
        const DWORD code = GetLastError();
        // The last writer closed its end: the end of the output.
        if (code != ERROR_BROKEN_PIPE) reader->error = code;
        break;
      }
      if (n == 0) continue;
      reader->output.append(buf, n);
    }
    return 0;
  }
};

DWORD wait_ms(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<DWORD>(std::min<decltype(ms)>(ms, INFINITE - 1));
}

// Handles that a child may inherit exist as inheritable only inside this lock, so a program
// started by another thread at the same time never holds our pipe open.
std::mutex& inherit_mutex() {
  static std::mutex mu;
  return mu;
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

Result<std::filesystem::path> resolve_program(std::string_view name) {
  const std::string context = "find " + std::string(name);
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    return Error("not a program name").context(context);
  }
  std::wstring file = widen(name);
  if (!is_bare_name(file)) return Error("not a bare program name").context(context);
  if (!ends_with_ci(file, L".exe")) file += L".exe";
  const auto path = env_wide(L"PATH");
  if (path) {
    std::size_t start = 0;
    while (start <= path->size()) {
      std::size_t end = path->find(L';', start);
      if (end == std::wstring::npos) end = path->size();
      std::wstring entry = path->substr(start, end - start);
      start = end + 1;
      // An entry may be written in quotes.
      if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') {
        entry = entry.substr(1, entry.size() - 2);
      }
      const std::filesystem::path folder(entry);
      if (entry.empty() || !folder.is_absolute()) continue;
      const auto candidate = folder / file;
      if (is_file(candidate)) return candidate;
    }
  }
  return Error("not found on PATH").context(context);
}

Result<ProcessResult> run_process(const ProcessSpec& spec) {
  const auto deadline = Clock::now() + spec.time_limit;
  const std::string start_context = "start " + spec.program;

  bool nul = holds_nul(spec.program) || (spec.working_dir && holds_nul(*spec.working_dir));
  for (const auto& arg : spec.args) nul = nul || holds_nul(arg);
  if (nul) return Error("argument holds a NUL byte").context(start_context);
  if (spec.working_dir && spec.working_dir->empty()) {
    return Error("empty working folder").context(start_context);
  }

  auto program = program_path(spec.program);
  if (!program) return std::move(program).error().context(start_context);
  std::wstring line = command_line(*program, spec.args);
  auto filtered = filtered_environment(spec.drop_env_prefixes);
  if (!filtered) return os_error("read the environment", GetLastError()).context(start_context);
  std::wstring environment = std::move(*filtered);
  const std::wstring working_dir = spec.working_dir ? widen(*spec.working_dir) : std::wstring();

  Handle read_end, write_end;
  if (!CreatePipe(read_end.out(), write_end.out(), nullptr, 0)) {
    return os_error("create output pipe", GetLastError());
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr));
  Handle null_err(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr));
  if (!null_in || !null_err) return os_error("open NUL", GetLastError());

  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return os_error("create job object", GetLastError());

  // Only the three standard handles are passed on, whatever else is inheritable.
  HANDLE inherited[3] = {null_in.get(), write_end.get(), null_err.get()};
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buffer(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) {
    return os_error("prepare start", GetLastError());
  }
  const bool listed = UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                inherited, sizeof inherited, nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = listed ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in.get();
  startup.StartupInfo.hStdOutput = write_end.get();
  startup.StartupInfo.hStdError = null_err.get();
  startup.lpAttributeList = listed ? attrs : nullptr;

  PROCESS_INFORMATION info{};
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
  if (listed) flags |= EXTENDED_STARTUPINFO_PRESENT;
  BOOL started = FALSE;
  DWORD start_error = ERROR_SUCCESS;
  {
    std::lock_guard lock(inherit_mutex());
    SetHandleInformation(write_end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    started = CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                             environment.empty() ? nullptr : environment.data(),
                             working_dir.empty() ? nullptr : working_dir.c_str(),
                             &startup.StartupInfo, &info);
    if (!started) start_error = GetLastError();
    write_end.reset();
  }
  DeleteProcThreadAttributeList(attrs);
  null_in.reset();
  null_err.reset();
  if (!started) return os_error(start_context, start_error);
  Handle process(info.hProcess);
  Handle thread(info.hThread);

  // In the job before its first instruction, so every process it starts is in the job too.
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    const DWORD code = GetLastError();
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    return os_error("put " + spec.program + " in a job", code);
  }
  ResumeThread(thread.get());
  thread.reset();

  OutputReader reader;
  reader.pipe = read_end.get();
  Handle reader_thread(CreateThread(nullptr, 0, &OutputReader::run, &reader, 0, nullptr));
  if (!reader_thread) {
    const DWORD code = GetLastError();
    TerminateJobObject(job.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    return os_error("read output", code);
  }

  ProcessResult result;
  // The output first, then the exit, both within the limit.
  bool done = WaitForSingleObject(reader_thread.get(), wait_ms(deadline)) == WAIT_OBJECT_0;
  if (done) done = WaitForSingleObject(process.get(), wait_ms(deadline)) == WAIT_OBJECT_0;
  bool exited = done;
  if (!done) {
    result.timed_out = true;
    // A program that ended by itself while a process it started held the output open keeps
    // its exit code.
    exited = WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
    TerminateJobObject(job.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    // Every writer was in the job and is gone now; should one have escaped it, the read is
    // cancelled instead.
    if (WaitForSingleObject(reader_thread.get(), 2000) != WAIT_OBJECT_0) {
      CancelSynchronousIo(reader_thread.get());
      WaitForSingleObject(reader_thread.get(), INFINITE);
    }
  }
  result.output = std::move(reader.output);
  if (!result.timed_out && reader.error != ERROR_SUCCESS) {
    return os_error("read output", reader.error).context(spec.program);
  }
  if (exited) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
      return os_error("wait for " + spec.program, GetLastError());
    }
    result.exit_code = static_cast<int>(code);
  }
  return result;
}

}  // namespace wendlow::platform
