#!/usr/bin/env bash
# wendlow-desktop.exe under Wine on a private X server, driven from outside through its tray
# window (tray_driver.exe): the icon sits in Wine's own notification area and its menu opens from
# it with the sixteen entries; "Sync now" syncs a Claude Code transcript to a loopback ingest
# service with the secret from the credential store; without a WebView2 runtime the program runs
# on from the tray and logs one ERROR, and the window says what is missing, whether a second
# launch (which ends with 0) or "Open Wendlow…" brings it up; "Start at login" writes and removes
# the HKCU Run value; "Quit Wendlow Desktop" ends the program with 0.
#
#   program_under_wine.sh <wendlow-desktop.exe> <tray_driver.exe> <output folder>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../../../.." && pwd)"
prog="$1"
driver="$2"
out="$3"
mkdir -p "$out"
rm -f "$out"/*.log
source "$root/apps/desktop/shell/win32/tests/wine_env.sh"
wine_setup

drive() { "$wine" "$driver" "$@" 2>>"$out/driver.log" | tr -d '\r'; }
appdata="$winhome/AppData/Roaming"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
dot=$'\u00b7'

# The ingest service (on the build machine's loopback) and a connection to it: the record in the
# state folder, the secret in the credential store.
"$here/../tray_dbus.py" ingest "$wine_work/ingest.port" "$out/ingest.log" &
wine_pids+=($!)
wait_for 100 test -s "$wine_work/ingest.port" || fail "the ingest stand-in did not start"
mkdir -p "$appdata/wendlow"
cat >"$appdata/wendlow/connection.json" <<JSON
{
  "org_id": "org_wine_test",
  "collector_id": "col_wine_test",
  "convex_url": "http://127.0.0.1:9/site",
  "ingest_url": "http://127.0.0.1:$(cat "$wine_work/ingest.port")",
  "expires_at": 4102444800000
}
JSON
drive store-secret org_wine_test secret-of-the-wine-test || fail "cannot store the secret"
mkdir -p "$winhome/.claude/projects/widgets"
cp "$root/packages/collector-parser/tests/data/claude/session.jsonl" "$winhome/.claude/projects/widgets/"

export WENDLOW_LOG=info
"$wine" "$prog" >"$out/program.log" 2>&1 &
prog_pid=$!
wine_pids+=("$prog_pid")
drive wait-tray 60 || fail "the tray icon did not appear in Wine's notification area"
logs() { cat "$appdata"/dev.wendlow.desktop/logs/wendlow-desktop.log.* 2>/dev/null || true; }
logs | grep -q "notification area is not there" && fail "the icon found no notification area"

# expect_menu <status line> <pause entry> [checked]: the sixteen entries as the open menu holds
# them, waiting for the refresh to catch up.
expect_menu() {
  local want
  want="$(printf '%s\n' "$1" - "Claude Code $dot 1 files" "Codex $dot 0 files" - \
    $'Open Wendlow\u2026' $'Reconnect\u2026' "Sync now" "$2" - "Start at login${3:+ [checked]}" \
    "Open dashboard" "Open logs" "Update to latest" - "Quit Wendlow Desktop")"
  menu_is() { drive open-menu >"$out/menu.log" && [ "$(cat "$out/menu.log")" = "$want" ]; }
  wait_for 100 menu_is || fail "the menu does not read as expected"
}

# Sync now (entry 8): the transcript reaches the ingest service with the stored secret.
drive choose 7
synced() { grep -q "^/v1/ingest True$" "$out/ingest.log" 2>/dev/null; }
wait_for 300 synced || fail "Sync now delivered nothing"
expect_menu $'\u25cf Connected '"$dot"' watching' "Pause syncing"

# One ERROR for the missing runtime, and nothing else at that level.
[ "$(logs | grep -c '"level":"ERROR"')" = 1 ] || fail "not exactly one ERROR: $(logs | grep ERROR)"
logs | grep '"level":"ERROR"' | grep -q "no WebView2 runtime" || fail "the ERROR is not about the runtime"

# Connected, so the window started hidden; a second launch ends with 0 and brings it up, saying
# what is missing.
window_is() {
  drive window >"$wine_work/window" && [ "$(head -1 "$wine_work/window")" = "$1" ]
}
window_is hidden || fail "the window is not hidden at start: $(cat "$wine_work/window")"
"$wine" "$prog" >"$out/second.log" 2>&1 || fail "the second launch ended with $?"
wait_for 100 window_is visible || fail "the second launch did not bring the window up"
grep -q "needs the Microsoft Edge WebView2 Runtime" "$wine_work/window" ||
  fail "the window does not say what is missing: $(cat "$wine_work/window")"

# Closed, the window hides; "Open Wendlow…" (entry 6) brings it back with the same words.
drive hide-window || fail "cannot close the window"
wait_for 100 window_is hidden || fail "closing did not hide the window"
drive choose 5
wait_for 100 window_is visible || fail "Open Wendlow did not bring the window up"
grep -q "needs the Microsoft Edge WebView2 Runtime" "$wine_work/window" ||
  fail "the window opened from the tray does not say what is missing"

# Start at login (entry 11) writes the Run value with the quoted program path, and removes it.
run_value() { "$wine" reg query "$run_key" /v dev.wendlow.desktop 2>/dev/null | tr -d '\r'; }
drive choose 10
wait_for 100 eval 'run_value | grep -q "wendlow-desktop.exe\""' || fail "start at login wrote no Run value"
expect_menu $'\u25cf Connected '"$dot"' watching' "Pause syncing" checked
drive choose 10
wait_for 100 eval '! run_value | grep -q dev.wendlow.desktop' || fail "start at login was not removed"
expect_menu $'\u25cf Connected '"$dot"' watching' "Pause syncing"

# Quit (entry 16) ends the program with 0, and its icon leaves the notification area.
drive choose 15
rc=0
wait "$prog_pid" || rc=$?
[ "$rc" = 0 ] || fail "the program ended with $rc after Quit"
drive wait-gone 10 || fail "the icon stayed in the notification area"
echo "PASS"
