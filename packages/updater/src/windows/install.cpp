#include <windows.h>
// (after windows.h)
#include <sddl.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "install.hpp"
#include "wendlow/platform/random.hpp"

namespace wendlow::updater {
namespace {

Error os_error(std::string what, DWORD code) {
  return Error(std::move(what) + ": Windows error " + std::to_string(code));
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n);
  return out;
}

// One argument quoted so that the C runtime's command-line parser gives it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// A security descriptor whose protected DACL grants the current user alone full access.
class PrivateDescriptor {
 public:
  PrivateDescriptor() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    std::array<unsigned char, 256> buffer{};
    DWORD size = 0;
    const bool got = GetTokenInformation(token, TokenUser, buffer.data(),
                                         static_cast<DWORD>(buffer.size()), &size);
    CloseHandle(token);
    if (!got) return;
    LPWSTR sid_text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                                &sid_text)) {
      return;
    }
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid_text) + L")";
    LocalFree(sid_text);
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                         &descriptor_, nullptr);
  }
  ~PrivateDescriptor() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  PrivateDescriptor(const PrivateDescriptor&) = delete;
  PrivateDescriptor& operator=(const PrivateDescriptor&) = delete;
  PSECURITY_DESCRIPTOR get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace

Result<std::filesystem::path> write_installer(const std::filesystem::path& parent,
                                              std::string_view file_name, std::string_view bytes) {
  PrivateDescriptor descriptor;
  if (descriptor.get() == nullptr) {
    return os_error("cannot describe the installer folder's access", GetLastError());
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};

  std::filesystem::path dir;
  for (int attempt = 0;; ++attempt) {
    std::array<std::uint8_t, 8> noise{};
    if (auto filled = platform::fill_os_random(noise); !filled) return std::move(filled).error();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = "wendlow-update-";
    for (const auto b : noise) {
      name += kHex[b >> 4];
      name += kHex[b & 0xF];
    }
    dir = parent / name;
    if (CreateDirectoryW(dir.c_str(), &attributes)) break;
    const DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS || attempt >= 8) {
      return os_error("cannot create the installer folder under " + parent.string(), err);
    }
  }
  const std::filesystem::path file = dir / widen(file_name);
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    RemoveDirectoryW(dir.c_str());
    return os_error("cannot create the installer file " + file.string(), err);
  }
  bool written = true;
  while (written && !bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD done = 0;
    written = WriteFile(handle, bytes.data(), chunk, &done, nullptr) && done > 0;
    bytes.remove_prefix(done);
  }
  written = written && FlushFileBuffers(handle);
  const DWORD err = GetLastError();
  CloseHandle(handle);
  if (!written) {
    DeleteFileW(file.c_str());
    RemoveDirectoryW(dir.c_str());
    return os_error("cannot write the installer file " + file.string(), err);
  }
  return file;
}

Status start_installer(const std::filesystem::path& program, const std::vector<std::string>& args) {
  const std::wstring path = program.wstring();
  std::wstring line;
  append_quoted(line, path);
  for (const auto& a : args) {
    const std::wstring wide = widen(a);
    if (wide.empty() != a.empty() || a.find('\0') != std::string::npos) {
      return Error("an installer argument is not valid text");
    }
    line += L' ';
    append_quoted(line, wide);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The program is named on its own, so the command line is never searched for it.
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                      &startup, &info)) {
    return os_error("cannot start the installer " + program.string(), GetLastError());
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return {};
}

void exit_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace wendlow::updater
