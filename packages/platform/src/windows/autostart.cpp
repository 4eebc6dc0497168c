// Start at login on Windows: a string value under the user's Run key, named after the
// identifier, holding the quoted program path (the quotes keep a path with blanks one program).

#include "wendlow/platform/autostart.hpp"

#include <windows.h>

#include "win_text.hpp"

namespace wendlow::platform {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

Error registry_error(LSTATUS code, std::string what) {
  return Error(windows_os::system_error_text(static_cast<DWORD>(code))).context(std::move(what));
}

class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

class RunKeyAutostart final : public Autostart {
 public:
  explicit RunKeyAutostart(AutostartSpec spec)
      : spec_(std::move(spec)), value_name_(windows_os::widen(spec_.identifier)) {}

  Result<bool> is_enabled() override {
    if (auto st = check(); !st) return std::move(st).error();
    const LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, kRunKey, value_name_.c_str(), RRF_RT_ANY,
                                    nullptr, nullptr, nullptr);
    if (rc == ERROR_SUCCESS) return true;
    if (rc == ERROR_FILE_NOT_FOUND) return false;  // no value, or no Run key at all
    return registry_error(rc, "read start-at-login entry");
  }

  Status enable() override {
    if (auto st = check(); !st) return st;
    if (!spec_.program_path.is_absolute()) {
      return Error("not an absolute path").context("write start-at-login entry");
    }
    const std::wstring command = L"\"" + spec_.program_path.native() + L"\"";
    Key key;
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                 key.out(), nullptr);
    if (rc != ERROR_SUCCESS) return registry_error(rc, "open the Run key");
    rc = RegSetValueExW(key.get(), value_name_.c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(command.c_str()),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) return registry_error(rc, "write start-at-login entry");
    return {};
  }

  Status disable() override {
    if (auto st = check(); !st) return st;
    Key key;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, key.out());
    if (rc == ERROR_FILE_NOT_FOUND) return {};
    if (rc != ERROR_SUCCESS) return registry_error(rc, "open the Run key");
    rc = RegDeleteValueW(key.get(), value_name_.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
      return registry_error(rc, "remove start-at-login entry");
    }
    return {};
  }

 private:
  // An empty name would address the key's default value, which is not ours.
  Status check() const {
    if (spec_.identifier.empty() || spec_.identifier.find('\0') != std::string::npos) {
      return Error("invalid identifier").context("start at login");
    }
    return {};
  }

  AutostartSpec spec_;
  std::wstring value_name_;
};

}  // namespace

std::unique_ptr<Autostart> system_autostart(AutostartSpec spec) {
  return std::make_unique<RunKeyAutostart>(std::move(spec));
}

}  // namespace wendlow::platform
