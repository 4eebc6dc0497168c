#pragma once
// What the tray driver and its helper library (menu_reader.cpp) share. The system keeps a popup
// menu's entries in the process that made the menu, so the driver hooks the program's window
// procedure calls with the library, which the system then loads into the program, and sends the
// open menu's window kReadMenuMessage; the library writes the menu's entries into the driver's
// shared memory kMenuTextMemory: one line per entry in UTF-8, "-" for a separator, else the text
// with " [checked]" and " [disabled]" as they apply.

#include <windows.h>

inline constexpr wchar_t kReadMenuMessage[] = L"WendlowTestReadTrayMenu";
inline constexpr wchar_t kMenuTextMemory[] = L"Local\\WendlowTestTrayMenuText";
inline constexpr DWORD kMenuTextSize = 64 * 1024;
inline constexpr char kReadMenuHook[] = "read_menu_hook";
inline constexpr UINT kGetMenuHandle = 0x01E1;  // MN_GETHMENU
