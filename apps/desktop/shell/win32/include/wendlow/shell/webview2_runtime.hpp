#pragma once
// Where the installed WebView2 runtime (the Evergreen distribution) lives. Its installer records
// each installation under the updater's client key {F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}: per
// machine in HKLM (the 32-bit registry view on 64-bit Windows, else the native one), per user in
// HKCU. The value "pv" is the installed version ("0.0.0.0" or empty: none), "location" the
// installation folder; the runtime itself is the version's folder inside it.

#include <filesystem>
#include <optional>
#include <string>

namespace wendlow::shell {

struct WebView2Runtime {
  std::string version;               // "120.0.2210.144"
  std::filesystem::path folder;      // <location>\<version>
  std::filesystem::path client_dll;  // <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll
};

// The first installation whose version folder holds the runtime's client library, looked up per
// machine first and then per user; none when no runtime is installed.
std::optional<WebView2Runtime> find_webview2_runtime();

}  // namespace wendlow::shell
