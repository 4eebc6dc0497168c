# The desktop program on Windows, after the packages and the desktop core: the Win32 + WebView2
# backend of the shell, wendlow-desktop.exe, its NSIS installer (when makensis is there) and their
# tests under Wine (label wendlow_desktop_windows; each starts an X server and a Wine prefix of
# its own, as Wine makes top-level windows only on a display).
option(WENDLOW_BUILD_WINDOWS_DESKTOP
       "Build the Windows desktop program, its installer and their tests under Wine" OFF)
if(NOT WENDLOW_BUILD_WINDOWS_DESKTOP)
  return()
endif()
add_subdirectory(apps/desktop/shell/win32 ${CMAKE_BINARY_DIR}/apps/desktop/shell/win32)
add_subdirectory(apps/desktop/app ${CMAKE_BINARY_DIR}/apps/desktop/app)
