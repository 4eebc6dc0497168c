// Drives the running wendlow-desktop.exe from outside, as a user would through the notification
// area: finds the program's tray window, opens the icon's menu with the icon's callback message,
// chooses menu entries by their command, reads the window `main`, and stores a collector secret
// in the credential store for the test's organisation. Exit code 0 when the step succeeded.
//
//   tray_driver wait-tray <seconds>        the tray window is there and Wine's notification
//                                          area shows an icon (only the program's is there)
//   tray_driver open-menu                  the menu opens from the icon; prints its entries
//                                          (read inside the program: menu_reader.hpp)
//   tray_driver choose <index>             chooses the menu entry at <index> (0-based)
//   tray_driver close                      asks the tray window to close (as an installer does)
//   tray_driver window                     prints "visible"/"hidden" and the window's text
//   tray_driver hide-window                closes the window, as its close button does
//   tray_driver wait-gone <seconds>        the tray window is gone and the notification area
//                                          holds no icon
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

#include "menu_reader.hpp"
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

std::wstring module_path() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, n < MAX_PATH ? n : 0);
}

// Wine's own notification area, when no tray host runs on the display: a window of Wine's X11
// driver, shown while it holds at least one icon.
bool standalone_tray_shown() {
  HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
  return tray != nullptr && IsWindowVisible(tray);
}

std::wstring text_of(HWND w) {
  wchar_t buffer[2048] = {};
  const LRESULT n = SendMessageW(w, WM_GETTEXT, 2047, reinterpret_cast<LPARAM>(buffer));
  return std::wstring(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The menu's entries, read inside the program by the helper library (menu_reader.hpp).
bool read_menu(HWND popup, std::string& lines) {
  const std::filesystem::path library =
      std::filesystem::path(module_path()).parent_path() / L"wendlow-tray-menu-reader.dll";
  HMODULE module = LoadLibraryW(library.c_str());
  FARPROC hook_proc = module != nullptr ? GetProcAddress(module, kReadMenuHook) : nullptr;
  if (hook_proc == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", narrow(library.wstring()).c_str());
    return false;
  }
  HANDLE memory = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                     kMenuTextSize, kMenuTextMemory);
  if (memory == nullptr) return false;
  const auto* view = static_cast<const char*>(MapViewOfFile(memory, FILE_MAP_READ, 0, 0, 0));
  HHOOK hook = nullptr;
  if (view != nullptr) {
    hook = SetWindowsHookExW(WH_CALLWNDPROC,
                             reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(hook_proc)), module,
                             GetWindowThreadProcessId(popup, nullptr));
  }
  DWORD_PTR answer = 0;
  if (hook != nullptr && SendMessageTimeoutW(popup, RegisterWindowMessageW(kReadMenuMessage), 0, 0,
                                             SMTO_ABORTIFHUNG, 10000, &answer) != 0) {
    lines = view;
  }
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  if (view != nullptr) UnmapViewOfFile(view);
  CloseHandle(memory);
  if (lines.empty()) std::fprintf(stderr, "the menu's entries could not be read\n");
  return !lines.empty();
}

// Opens the menu from the icon, prints its entries, and closes it again.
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
  std::string lines;
  const bool read = read_menu(popup, lines);
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageW(popup, WM_KEYUP, VK_ESCAPE, 0);
  for (int i = 0; i < 50 && IsWindowVisible(popup); ++i) Sleep(100);
  return read && !IsWindowVisible(popup) ? 0 : 1;
}

int trust_ca(const std::filesystem::path& pem_file) {
  std::ifstream in(pem_file, std::ios::binary);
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
    for (int i = 0; i < _wtoi(argv[2]) * 10; ++i) {
      if (FindWindowW(kTrayWindowClass, nullptr) != nullptr && standalone_tray_shown()) return 0;
      Sleep(100);
    }
    std::fprintf(stderr, "no tray window, or no icon in the notification area\n");
    return 1;
  }
  if (command == L"wait-gone" && argc == 3) {
    for (int i = 0; i < _wtoi(argv[2]) * 10; ++i) {
      if (FindWindowW(kTrayWindowClass, nullptr) == nullptr && !standalone_tray_shown()) return 0;
      Sleep(100);
    }
    std::fprintf(stderr, "the tray window or its icon is still there\n");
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
  if (command == L"hide-window") {
    HWND main = FindWindowW(L"WendlowDesktopWindow", L"Wendlow Desktop");
    return main != nullptr && PostMessageW(main, WM_CLOSE, 0, 0) ? 0 : 1;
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
