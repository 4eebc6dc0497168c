#pragma once
// The tray of the Win32 backend: a notification-area icon (Shell_NotifyIconW) owned by a hidden
// top-level window of the class kTrayWindowClass, with the icon's picture made from the PNG, the
// tooltip, and the menu as a popup menu that a click on the icon opens (TrackPopupMenu). A chosen
// entry reaches the window as WM_COMMAND with the entry's command id, kFirstMenuCommand plus its
// index in the menu. The icon is added again when Explorer restarts ("TaskbarCreated"), and when
// no notification area exists yet at start-up (a start at login before Explorer) it is added as
// soon as one appears. Closing the tray's window (WM_CLOSE, as an installer does to replace the
// program) asks the application to exit with code 0.

#include <memory>

#include "wendlow/shell/app.hpp"
#include "wendlow/shell/tray.hpp"

namespace wendlow::shell {

inline constexpr wchar_t kTrayWindowClass[] = L"WendlowDesktopTray";
// The icon's callback message and the first menu command id.
inline constexpr unsigned kTrayCallbackMessage = 0x8000 + 1;  // WM_APP + 1
inline constexpr unsigned kFirstMenuCommand = 1000;

// A tray whose item operations run on `app`'s main thread. Build it on the main thread; `app`
// must outlive it.
std::shared_ptr<Tray> make_win32_tray(App& app);

}  // namespace wendlow::shell
