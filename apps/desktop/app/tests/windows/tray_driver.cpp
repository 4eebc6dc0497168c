// Drives the running wendlow-desktop.exe from outside, as a user would through the notification
// area: finds the program's tray window, opens the icon's menu with the icon's callback message,
// chooses menu entries by their command, reads the window `main`, and stores a collector secret
// in the credential store for the test's organisation. Exit code 0 when the step succeeded.
//
//   tray_driver wait-tray <seconds>        the tray window and the notification area exist
//   tray_driver open-menu                  the menu opens from the icon; prints its entries
//                                          when the system lets another process read them
//   tray_driver choose <index>             chooses the menu entry at <index> (0-based)
//   tray_driver close                      asks the tray window to close (as an installer does)
//   tray_driver window                     prints "visible"/"hidden" and the window's text
//   tray_driver wait-gone <seconds>        the tray window is gone
//   tray_driver store-secret <org> <secret>
//   tray_driver trust-ca <cert.pem>       adds a test CA to the machine's root store, as an
//                                          administrator would (tests only)
#include <windows.h>
// (after windows.h)
#include <shellapi.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wendlow/embedder/secret_store.hpp"
#include "wendlow/shell/win32_tray.hpp"

namespace {

using wendlow::shell::kFirstMenuCommand;
using wendlow::shell::kTrayCallbackMessage;
using wendlow::shell::kTrayWindowClass;

std::string narrow(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

HWND wait_for_window(const wchar_t* cls, const wchar_t* title, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (HWND w = FindWindowW(cls, title)) return w;
    Sleep(100);
  }
  return nullptr;
}

std::wstring text_of(HWND w) {
  wchar_t buffer[2048] = {};
  const LRESULT n = SendMessageW(w, WM_GETTEXT, 2047, reinterpret_cast<LPARAM>(buffer));
  return std::wstring(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

int open_menu(HWND tray) {
  DWORD program = 0;
  GetWindowThreadProcessId(tray, &program);
  PostMessageW(tray, kTrayCallbackMessage, 0, WM_RBUTTONUP);
  HWND popup = nullptr;
  for (int i = 0; i < 100 && popup == nullptr; ++i) {
    Sleep(100);
    for (HWND w = FindWindowW(L"#32768", nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, L"#32768", nullptr)) {
      DWORD owner = 0;
      GetWindowThreadProcessId(w, &owner);
      if (owner == program && IsWindowVisible(w)) popup = w;
    }
  }
  if (popup == nullptr) {
    std::fprintf(stderr, "the tray menu did not open\n");
    return 1;
  }
  std::printf("open\n");
  auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, 0x01E1 /* MN_GETHMENU */, 0, 0));
  const int n = menu != nullptr ? GetMenuItemCount(menu) : -1;
  for (int i = 0; i < n; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 255;
    if (!GetMenuItemInfoW(menu, i, TRUE, &info)) break;
    std::printf("%s%s%s\n", (info.fType & MFT_SEPARATOR) ? "-" : narrow(text).c_str(),
                (info.fState & MFS_CHECKED) ? " [checked]" : "",
                (info.fState & MFS_GRAYED) ? " [disabled]" : "");
  }
  PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageW(popup, WM_KEYUP, VK_ESCAPE, 0);
  for (int i = 0; i < 50 && IsWindowVisible(popup); ++i) Sleep(100);
  return IsWindowVisible(popup) ? 1 : 0;
}

int trust_ca(const std::wstring& pem_file) {
  std::ifstream in(std::filesystem::path(pem_file), std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), {});
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr)) {
    std::fprintf(stderr, "not a PEM certificate\n");
    return 1;
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                       nullptr);
  HCERTSTORE root =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (root == nullptr) return 1;
  const BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
  return added ? 0 : 1;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) return 2;
  const std::wstring command = argv[1];
  if (command == L"store-secret" && argc == 4) {
    auto stored = wendlow::embedder::store_collector_secret(narrow(argv[2]), narrow(argv[3]));
    if (!stored) std::fprintf(stderr, "%s\n", stored.error().what().c_str());
    return stored ? 0 : 1;
  }
  if (command == L"trust-ca" && argc == 3) return trust_ca(argv[2]);
  if (command == L"wait-tray" && argc == 3) {
    const int seconds = _wtoi(argv[2]);
    // Wine's own notification area, when no tray host runs on the display.
    if (wait_for_window(L"Shell_TrayWnd", nullptr, seconds) == nullptr) {
      std::fprintf(stderr, "no notification area\n");
      return 1;
    }
    return wait_for_window(kTrayWindowClass, nullptr, seconds) != nullptr ? 0 : 1;
  }
  if (command == L"wait-gone" && argc == 3) {
    for (int i = 0; i < _wtoi(argv[2]) * 10; ++i) {
      if (FindWindowW(kTrayWindowClass, nullptr) == nullptr) return 0;
      Sleep(100);
    }
    return 1;
  }
  HWND tray = FindWindowW(kTrayWindowClass, nullptr);
  if (command == L"window") {
    HWND main = FindWindowW(L"WendlowDesktopWindow", L"Wendlow Desktop");
    if (main == nullptr) return 1;
    std::printf("%s\n", IsWindowVisible(main) ? "visible" : "hidden");
    if (HWND text = FindWindowExW(main, nullptr, L"STATIC", nullptr)) {
      std::printf("%s\n", narrow(text_of(text)).c_str());
    }
    return 0;
  }
  if (tray == nullptr) {
    std::fprintf(stderr, "the program's tray window is not there\n");
    return 1;
  }
  if (command == L"open-menu") return open_menu(tray);
  if (command == L"choose" && argc == 3) {
    return PostMessageW(tray, WM_COMMAND, kFirstMenuCommand + _wtoi(argv[2]), 0) ? 0 : 1;
  }
  if (command == L"close") return PostMessageW(tray, WM_CLOSE, 0, 0) ? 0 : 1;
  return 2;
}
