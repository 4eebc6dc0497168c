#include "wendlow/platform/env.hpp"

#include "win_text.hpp"

namespace wendlow::platform {
namespace {

std::optional<std::wstring> read_wide(std::string_view name) {
  const std::wstring wide_name = windows_os::widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();  // set to the empty value
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n is the size needed, terminator included
  }
}

}  // namespace

std::optional<std::string> env_var(std::string_view name) {
  auto value = read_wide(name);
  if (!value) return std::nullopt;
  return windows_os::narrow_keeping_surrogates(*value);
}

std::optional<std::filesystem::path> env_path(std::string_view name) {
  auto value = read_wide(name);
  if (!value) return std::nullopt;
  return std::filesystem::path(std::move(*value));
}

Status set_env_var(std::string_view name, std::string_view value) {
  if (!SetEnvironmentVariableW(windows_os::widen(name).c_str(),
                               windows_os::widen_keeping_surrogates(value).c_str())) {
    return windows_os::last_error().context("set " + std::string(name));
  }
  return {};
}

Status unset_env_var(std::string_view name) {
  if (!SetEnvironmentVariableW(windows_os::widen(name).c_str(), nullptr) &&
      GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    return windows_os::last_error().context("unset " + std::string(name));
  }
  return {};
}

}  // namespace wendlow::platform
