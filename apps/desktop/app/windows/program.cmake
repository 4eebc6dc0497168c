# wendlow-desktop.exe: the desktop core on the Win32 + WebView2 backend, a program of the Windows
# subsystem (no console) with its icon and version information; its per-user NSIS installer when
# makensis is installed; and the program's tests under Wine, each on an X server and in a Wine
# prefix of its own (label wendlow_desktop_windows).
set(WENDLOW_ICON_FILE ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.ico)
configure_file(windows/wendlow-desktop.rc.in ${CMAKE_CURRENT_BINARY_DIR}/wendlow-desktop.rc @ONLY)
add_executable(wendlow-desktop WIN32 main.cpp program.cpp backend_win32.cpp
                                     ${CMAKE_CURRENT_BINARY_DIR}/wendlow-desktop.rc)
target_link_libraries(wendlow-desktop PRIVATE wendlow_desktop_core wendlow_shell_win32)

# The installer: wendlow-desktop-<version>-windows-x86_64-nsis.exe in the build folder.
find_program(WENDLOW_MAKENSIS makensis)
set(installer_nsi ${CMAKE_CURRENT_SOURCE_DIR}/windows/installer.nsi)
set(WENDLOW_INSTALLER
    ${CMAKE_BINARY_DIR}/wendlow-desktop-${PROJECT_VERSION}-windows-x86_64-nsis.exe)
if(WENDLOW_MAKENSIS)
  add_custom_command(
    OUTPUT ${WENDLOW_INSTALLER}
    COMMAND ${WENDLOW_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION}
            -DPROGRAM=$<TARGET_FILE:wendlow-desktop> -DICON=${WENDLOW_ICON_FILE}
            -DOUTFILE=${WENDLOW_INSTALLER} ${installer_nsi}
    DEPENDS wendlow-desktop ${installer_nsi} ${WENDLOW_ICON_FILE}
    COMMENT "Building the installer with makensis")
  add_custom_target(wendlow-desktop-installer ALL DEPENDS ${WENDLOW_INSTALLER})
else()
  message(WARNING "makensis not found (Debian package nsis): no installer is built")
endif()

# The test helper that drives the program through its tray window from outside, and the library
# its hook loads into the program to read the open menu there.
add_library(wendlow-tray-menu-reader SHARED tests/windows/menu_reader.cpp)
set_target_properties(wendlow-tray-menu-reader PROPERTIES PREFIX "")
target_link_options(wendlow-tray-menu-reader PRIVATE -static)
add_executable(wendlow-tray-driver tests/windows/tray_driver.cpp)
target_link_libraries(wendlow-tray-driver PRIVATE wendlow_embedder wendlow_shell_win32 shell32 crypt32)
add_dependencies(wendlow-tray-driver wendlow-tray-menu-reader)

# The tests (wendlow_wine_test: each on an X server and in a Wine prefix of its own); a test
# skips when a tool it needs is not installed.
set(tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows)
wendlow_wine_test(wendlow_desktop_program_under_wine 240
  ${tests}/program_under_wine.sh $<TARGET_FILE:wendlow-desktop> $<TARGET_FILE:wendlow-tray-driver>
  ${CMAKE_CURRENT_BINARY_DIR}/program-test)
wendlow_wine_test(wendlow_desktop_installer_under_wine 240
  ${tests}/installer_under_wine.sh ${WENDLOW_INSTALLER} $<TARGET_FILE:wendlow-tray-driver>
  ${CMAKE_CURRENT_BINARY_DIR}/installer-test)

# The self-update end to end: the program as the test builds it (update_test_main.cpp), once as
# an installed 0.1.25 and once as the offered 0.1.26, each in an installer of its own; the test
# signs the newer one with a key it makes, serves it from a loopback HTTPS host whose CA it adds to
# the prefix's root store, and lets the installed program update itself from its tray.
if(WENDLOW_MAKENSIS)
  set(update_installers)
  foreach(version 0.1.25 0.1.26)
    set(exe update-test-${version})
    add_executable(${exe} WIN32 tests/windows/update_test_main.cpp program.cpp backend_win32.cpp
                                ${CMAKE_CURRENT_BINARY_DIR}/wendlow-desktop.rc)
    target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(${exe} PRIVATE WENDLOW_TEST_VERSION="${version}")
    target_link_libraries(${exe} PRIVATE wendlow_desktop_core wendlow_shell_win32)
    set(installer ${CMAKE_CURRENT_BINARY_DIR}/update-test/installer-${version}.exe)
    add_custom_command(
      OUTPUT ${installer}
      COMMAND ${WENDLOW_MAKENSIS} -V2 -DVERSION=${version} -DPROGRAM=$<TARGET_FILE:${exe}>
              -DICON=${WENDLOW_ICON_FILE} -DOUTFILE=${installer} ${installer_nsi}
      DEPENDS ${exe} ${installer_nsi} ${WENDLOW_ICON_FILE}
      COMMENT "Building the self-update test's installer ${version}")
    list(APPEND update_installers ${installer})
  endforeach()
  add_custom_target(wendlow-update-test-installers ALL DEPENDS ${update_installers})
endif()
wendlow_wine_test(wendlow_desktop_update_under_wine 300
  ${tests}/update_under_wine.sh ${CMAKE_CURRENT_BINARY_DIR}/update-test
  $<TARGET_FILE:wendlow-tray-driver> ${CMAKE_CURRENT_BINARY_DIR}/update-test/run)
