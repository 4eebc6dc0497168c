// The tray driver's helper library, loaded into the program by the driver's hook: writes the
// open menu's entries for the driver (menu_reader.hpp).
#include "menu_reader.hpp"

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();
  return out;
}

std::string menu_lines(HMENU menu) {
  std::string out;
  const int n = GetMenuItemCount(menu);
  for (int i = 0; i < n; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 255;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) {
      out += "?\n";
      continue;
    }
    if ((info.fType & MFT_SEPARATOR) != 0) {
      out += "-\n";
      continue;
    }
    out += utf8(text);
    if ((info.fState & MFS_CHECKED) != 0) out += " [checked]";
    if ((info.fState & MFS_GRAYED) != 0) out += " [disabled]";
    out += "\n";
  }
  return out;
}

void write_menu(HWND popup) {
  auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, kGetMenuHandle, 0, 0));
  if (menu == nullptr) return;
  const std::string lines = menu_lines(menu);
  HANDLE memory = OpenFileMappingW(FILE_MAP_WRITE, FALSE, kMenuTextMemory);
  if (memory == nullptr) return;
  if (void* view = MapViewOfFile(memory, FILE_MAP_WRITE, 0, 0, kMenuTextSize)) {
    const std::size_t n = lines.size() < kMenuTextSize - 1 ? lines.size() : kMenuTextSize - 1;
    CopyMemory(view, lines.data(), n);
    static_cast<char*>(view)[n] = '\0';
    UnmapViewOfFile(view);
  }
  CloseHandle(memory);
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK read_menu_hook(int code, WPARAM wp, LPARAM lp) {
  static const UINT read_menu = RegisterWindowMessageW(kReadMenuMessage);
  const auto* call = reinterpret_cast<const CWPSTRUCT*>(lp);
  if (code == HC_ACTION && call != nullptr && call->message == read_menu) write_menu(call->hwnd);
  return CallNextHookEx(nullptr, code, wp, lp);
}
