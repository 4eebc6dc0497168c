#!/usr/bin/env bash
# The installer under Wine, in a fresh prefix: /S installs per user (the program and its
# uninstaller in the user's programs folder, the uninstall entry under HKCU); the program starts
# from the installed path and writes its start-at-login value; the uninstaller (/S) ends the
# running program and removes the files, the start menu entry, the uninstall entry and the Run
# value. Skipped (77) when makensis is not installed, as then no installer was built.
#
#   installer_under_wine.sh <installer.exe> <tray_driver.exe> <output folder>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../../../.." && pwd)"
installer="$1"
driver="$2"
out="$3"
if [ ! -f "$installer" ] && ! command -v makensis >/dev/null; then
  echo "makensis (Debian's nsis) not installed, so no installer was built: skipped"
  exit 77
fi
mkdir -p "$out"
rm -f "$out"/*.log
source "$root/apps/desktop/shell/win32/tests/wine_env.sh"
wine_setup

drive() { "$wine" "$driver" "$@" 2>>"$out/driver.log" | tr -d '\r'; }
folder="$winhome/AppData/Local/Programs/Wendlow Desktop"
shortcut="$winhome/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Wendlow Desktop.lnk"
win_folder="C:\\users\\$(id -un)\\AppData\\Local\\Programs\\Wendlow Desktop"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\dev.wendlow.desktop'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
# reg_value <key> <name>: the value's line, or nothing (reg prints its errors on stdout).
reg_value() {
  local found
  found="$("$wine" reg query "$1" /v "$2" 2>/dev/null)" || return 0
  printf '%s\n' "$found" | tr -d '\r'
}

"$wine" "$installer" /S >"$out/install.log" 2>&1 || fail "the silent install ended with $?"
[ -f "$folder/wendlow-desktop.exe" ] || fail "no program in $folder"
[ -f "$folder/uninstall.exe" ] || fail "no uninstaller in $folder"
[ -f "$shortcut" ] || fail "no start menu entry"
reg_value "$uninstall_key" DisplayVersion | grep -q "0\.[0-9]*\.[0-9]*" || fail "no uninstall entry"
reg_value "$uninstall_key" UninstallString | grep -qF "$win_folder\\uninstall.exe" ||
  fail "the uninstall entry does not name the uninstaller"

# The installed program runs and registers itself to start at login.
"$wine" "$folder/wendlow-desktop.exe" >"$out/program.log" 2>&1 &
prog_pid=$!
drive wait-tray 60 || fail "the installed program shows no tray icon"
drive choose 10
wait_for 100 eval 'reg_value "$run_key" dev.wendlow.desktop | grep -qF "$win_folder\\wendlow-desktop.exe"' ||
  fail "no Run value for the installed program"

# The uninstaller ends the running program first, then removes everything it made.
"$wine" "$folder/uninstall.exe" /S >"$out/uninstall.log" 2>&1 || fail "the uninstaller ended with $?"
rc=0
wait "$prog_pid" || rc=$?
[ "$rc" = 0 ] || fail "the running program ended with $rc when the uninstaller closed it"
# The uninstaller runs on from a copy of itself in the temporary folder: what it removes goes
# after the command has ended.
wait_for 300 eval '[ ! -e "$folder" ]' || fail "the uninstaller left $(ls "$folder")"
[ ! -e "$shortcut" ] || fail "the start menu entry is still there"
wait_for 100 eval '[ -z "$(reg_value "$uninstall_key" DisplayName)" ]' ||
  fail "the uninstall entry is still there"
wait_for 100 eval '[ -z "$(reg_value "$run_key" dev.wendlow.desktop)" ]' ||
  fail "the Run value is still there"
echo "PASS"
