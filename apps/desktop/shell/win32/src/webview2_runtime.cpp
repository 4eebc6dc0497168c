#include "wendlow/shell/webview2_runtime.hpp"

#include <windows.h>

#include <array>
#include <system_error>

#include "win32_text.hpp"

namespace wendlow::shell {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kClientKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// A string value of the runtime's client key, or empty.
std::wstring read_value(HKEY root, REGSAM view, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, kClientKey, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return {};
  std::array<wchar_t, 1024> buffer{};
  DWORD type = 0;
  DWORD size = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
  const LSTATUS status =
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  std::wstring value(buffer.data(), size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

fs::path known_folder_from_env(const wchar_t* variable) {
  std::array<wchar_t, MAX_PATH> buffer{};
  const DWORD n = GetEnvironmentVariableW(variable, buffer.data(), MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return fs::path(std::wstring(buffer.data(), n)) / L"Microsoft" / L"EdgeWebView" / L"Application";
}

std::optional<WebView2Runtime> runtime_in(HKEY root, REGSAM view, const fs::path& default_base) {
  const std::wstring version = read_value(root, view, L"pv");
  if (version.empty() || version == L"0.0.0.0") return std::nullopt;
  // A version text names a folder: it must be digits and dots only.
  if (version.find_first_not_of(L"0123456789.") != std::wstring::npos) return std::nullopt;
  const std::wstring location = read_value(root, view, L"location");
  const fs::path base = location.empty() ? default_base : fs::path(location);
  if (base.empty()) return std::nullopt;
  WebView2Runtime found;
  found.version = win32::narrow(version);
  found.folder = base / version;
  found.client_dll = found.folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
  std::error_code ec;
  if (!fs::is_regular_file(found.client_dll, ec)) return std::nullopt;
  return found;
}

}  // namespace

std::optional<WebView2Runtime> find_webview2_runtime() {
  const fs::path machine_base = known_folder_from_env(L"ProgramFiles(x86)");
  const fs::path user_base = known_folder_from_env(L"LOCALAPPDATA");
  if (auto r = runtime_in(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, machine_base)) return r;
  if (auto r = runtime_in(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, machine_base)) return r;
  if (auto r = runtime_in(HKEY_CURRENT_USER, 0, user_base)) return r;
  return std::nullopt;
}

}  // namespace wendlow::shell
