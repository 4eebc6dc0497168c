#include "wendlow/platform/opener.hpp"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "win_text.hpp"

namespace wendlow::platform {
namespace {

// "scheme:" with a scheme of two or more characters (RFC 3986 letters, digits, "+", "-", ".").
// The shell's "open" verb also runs programs and opens local paths, so a text that is not a URL,
// such as "C:\\tool.exe", never reaches it through open_url.
bool has_url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
      return false;
    }
  }
  return true;
}

class ShellOpener final : public Opener {
 public:
  Status open_url(std::string_view url) override {
    if (url.find('\0') != std::string_view::npos) {
      return Error("argument holds a NUL byte").context("open URL");
    }
    if (!has_url_scheme(url)) return Error("not a URL").context("open URL");
    return shell_open(windows_os::widen(url), "open URL");
  }

  Status open_path(const std::filesystem::path& path) override {
    if (!path.is_absolute()) return Error("not an absolute path").context("open path");
    if (path.native().find(L'\0') != std::wstring::npos) {
      return Error("argument holds a NUL byte").context("open path");
    }
    return shell_open(path.native(), "open path");
  }

 private:
  static Status shell_open(const std::wstring& wide, const char* context) {
    // The shell may hand the URL to a COM handler; it asks for an apartment on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto result = reinterpret_cast<std::intptr_t>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) CoUninitialize();
    // Values up to 32 are error codes (most of them the matching system error codes).
    if (result <= 32) {
      return Error(windows_os::system_error_text(static_cast<DWORD>(result))).context(context);
    }
    return {};
  }
};

}  // namespace

Opener& system_opener() {
  static ShellOpener opener;
  return opener;
}

UrlOpener& system_url_opener() { return system_opener(); }

}  // namespace wendlow::platform
