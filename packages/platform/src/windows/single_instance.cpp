// One instance per user on Windows: a named mutex in the session's `Local\` namespace marks the
// running instance (it exists while any handle to it is open, so no thread owns it), and a
// named pipe that only the same user may open carries the news of a second launch.

#include "wendlow/platform/single_instance.hpp"

// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <atomic>
#include <string>
#include <thread>

#include "win_handle.hpp"
#include "win_text.hpp"

namespace wendlow::platform {
namespace {

using windows_os::Handle;
using windows_os::os_error;

// The current user's security identifier as text (S-1-5-21-...).
Result<std::wstring> user_sid() {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) {
    return os_error("open process token", GetLastError());
  }
  Handle token(raw_token);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return os_error("read process token", GetLastError());
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text)) {
    return os_error("format user id", GetLastError());
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// Object names may not hold a backslash beyond the namespace prefix.
std::wstring object_name(std::string_view identifier) {
  std::wstring name = windows_os::widen(identifier);
  for (auto& c : name) {
    if (c == L'\\') c = L'_';
  }
  return name;
}

constexpr DWORD kPipeBuffer = 64;

class PipeInstanceLock final : public InstanceLock {
 public:
  PipeInstanceLock(Handle mutex, std::wstring pipe_name, std::wstring sddl,
                   std::function<void()> on_second_launch)
      : mutex_(std::move(mutex)),
        pipe_name_(std::move(pipe_name)),
        sddl_(std::move(sddl)),
        on_second_launch_(std::move(on_second_launch)),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  ~PipeInstanceLock() override {
    if (stop_) SetEvent(stop_.get());
    if (listener_.joinable()) listener_.join();
  }

  // Makes the first pipe instance here, so a failure reaches the caller.
  Status start() {
    if (!stop_) return os_error("create event", GetLastError());
    auto pipe = make_pipe(true);
    if (!pipe) return std::move(pipe).error();
    listener_ =
        std::thread([this, first = std::move(*pipe)]() mutable { listen(std::move(first)); });
    return {};
  }

 private:
  Result<Handle> make_pipe(bool first) {
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl_.c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr)) {
      return os_error("build the channel's access rule", GetLastError());
    }
    DWORD open_mode = PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED;
    // The first instance must be ours: a pipe of that name made by someone else fails here.
    if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    Handle pipe(CreateNamedPipeW(
        pipe_name_.c_str(), open_mode,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, &attributes));
    const DWORD code = GetLastError();
    LocalFree(attributes.lpSecurityDescriptor);
    if (!pipe) return os_error("create the instance channel", code);
    return pipe;
  }

  // Waits for `operation` (already started on `pipe` with `overlapped`) or the stop event.
  // True when the operation completed.
  bool wait_for(HANDLE pipe, OVERLAPPED& overlapped) {
    const HANDLE events[2] = {overlapped.hEvent, stop_.get()};
    const DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (which == WAIT_OBJECT_0) {
      DWORD n = 0;
      return GetOverlappedResult(pipe, &overlapped, &n, FALSE) != FALSE;
    }
    CancelIo(pipe);
    DWORD n = 0;
    GetOverlappedResult(pipe, &overlapped, &n, TRUE);
    return false;
  }

  void listen(Handle pipe) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return;
    while (WaitForSingleObject(stop_.get(), 0) == WAIT_TIMEOUT) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = event.get();
      ResetEvent(event.get());
      bool connected = ConnectNamedPipe(pipe.get(), &overlapped) != FALSE;
      if (!connected) {
        const DWORD code = GetLastError();
        if (code == ERROR_PIPE_CONNECTED) {
          connected = true;
        } else if (code == ERROR_NO_DATA) {
          // The other side connected, wrote and left before this call: a launch all the same.
          DisconnectNamedPipe(pipe.get());
          on_second_launch_();
          continue;
        } else if (code == ERROR_IO_PENDING) {
          connected = wait_for(pipe.get(), overlapped);
          if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return;
        }
      }
      if (connected) {
        // The launch is the message: one read, of the byte the other side sends or of its
        // end; what it sends is dropped.
        char buf[kPipeBuffer];
        OVERLAPPED read{};
        read.hEvent = event.get();
        ResetEvent(event.get());
        DWORD n = 0;
        if (!ReadFile(pipe.get(), buf, sizeof buf, &n, &read) &&
            GetLastError() == ERROR_IO_PENDING) {
          wait_for(pipe.get(), read);
        }
        if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return;
        on_second_launch_();
      }
      DisconnectNamedPipe(pipe.get());
      if (!connected) Sleep(50);  // a failing pipe must not spin
    }
  }

  Handle mutex_;
  std::wstring pipe_name_;
  std::wstring sddl_;
  std::function<void()> on_second_launch_;
  Handle stop_;
  std::thread listener_;
};

// Tells the running instance of a second launch: one connection and one byte.
Status notify_running(const std::wstring& pipe_name) {
  // The running instance may still be making its channel, or be between two connections.
  for (int attempt = 0; attempt < 50; ++attempt) {
    Handle pipe(
        CreateFileW(pipe_name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (pipe) {
      // The running instance brings its window to the front when told; Windows lets it only
      // when the foreground process (this launch) allows it.
      ULONG running = 0;
      if (GetNamedPipeServerProcessId(pipe.get(), &running)) AllowSetForegroundWindow(running);
      DWORD written = 0;
      const char launched = '1';
      WriteFile(pipe.get(), &launched, 1, &written, nullptr);
      return {};
    }
    const DWORD code = GetLastError();
    if (code == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(pipe_name.c_str(), 100);
    } else if (code == ERROR_FILE_NOT_FOUND) {
      Sleep(40);
    } else {
      return os_error("reach the running instance", code);
    }
  }
  return Error("the running instance does not answer").context("reach the running instance");
}

}  // namespace

Result<InstanceClaim> claim_single_instance(std::string_view identifier,
                                            std::function<void()> on_second_launch) {
  if (identifier.empty() || identifier.find('\0') != std::string_view::npos) {
    return Error("invalid identifier").context("single instance");
  }
  auto sid = user_sid();
  if (!sid) return std::move(sid).error().context("single instance");
  const std::wstring base = object_name(identifier) + L"-" + *sid;
  const std::wstring mutex_name = L"Local\\" + base;
  const std::wstring pipe_name = L"\\\\.\\pipe\\" + base;
  // Only this user, and the system, may open the channel.
  const std::wstring sddl = L"D:P(A;;GA;;;" + *sid + L")(A;;GA;;;SY)";

  Handle mutex(CreateMutexW(nullptr, FALSE, mutex_name.c_str()));
  const DWORD code = GetLastError();
  if (!mutex) return os_error("create the instance lock", code).context("single instance");
  if (code == ERROR_ALREADY_EXISTS) {
    mutex.reset();
    if (auto st = notify_running(pipe_name); !st) {
      return std::move(st).error().context("single instance");
    }
    return InstanceClaim(AlreadyRunning{});
  }
  auto lock = std::make_unique<PipeInstanceLock>(std::move(mutex), pipe_name, sddl,
                                                 std::move(on_second_launch));
  if (auto st = lock->start(); !st) return std::move(st).error().context("single instance");
  return InstanceClaim(std::unique_ptr<InstanceLock>(std::move(lock)));
}

}  // namespace wendlow::platform
