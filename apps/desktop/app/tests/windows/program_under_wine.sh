#!/usr/bin/env bash
# wendlow-desktop.exe under Wine on a private X server, driven from outside through its tray
# window (tray_driver.exe): the icon sits in Wine's own notification area and its menu opens from
# it; "Sync now" syncs a Claude Code transcript to a loopback ingest service with the secret from
# the credential store; without a WebView2 runtime the program runs on from the tray and logs one
# ERROR, and the window says what is missing; a second launch ends with 0 and brings the first
# instance's window up; "Start at login" writes and removes the HKCU Run value; "Quit Wendlow
# Desktop" ends the program with 0.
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

drive() { "$wine" "$driver" "$@" | tr -d '\r'; }
appdata="$winhome/AppData/Roaming"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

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
drive wait-tray 60 || fail "the tray icon did not appear"
sleep 1
grep -q "notification area is not there" "$out/program.log" "$appdata"/dev.wendlow.desktop/logs/* \
  2>/dev/null && fail "the icon found no notification area"

# The menu opens from the icon (its entries are printed where Wine lets another process read them).
drive open-menu >"$out/menu.log" || fail "the tray menu did not open"

# Sync now (entry 8): the transcript reaches the ingest service with the stored secret.
drive choose 7
synced() { grep -q "True" "$out/ingest.log" 2>/dev/null; }
wait_for 300 synced || fail "Sync now delivered nothing"

# One ERROR for the missing runtime, and nothing else at that level.
logs=("$appdata"/dev.wendlow.desktop/logs/wendlow-desktop.log.*)
[ -f "${logs[0]}" ] || fail "no log file"
[ "$(grep -c '"level":"ERROR"' "${logs[@]}")" = 1 ] || fail "not exactly one ERROR: $(grep ERROR "${logs[@]}")"
grep '"level":"ERROR"' "${logs[@]}" | grep -q "no WebView2 runtime" || fail "the ERROR is not about the runtime"

# Connected, so the window started hidden; a second launch ends with 0 and brings it up, saying
# what is missing.
drive window >"$wine_work/window" || fail "the window main is not there"
[ "$(head -1 "$wine_work/window")" = hidden ] || fail "the window is not hidden at start"
"$wine" "$prog" >"$out/second.log" 2>&1 || fail "the second launch ended with $?"
shown() { drive window >"$wine_work/window" && head -1 "$wine_work/window" | grep -qx visible; }
wait_for 100 shown || fail "the second launch did not bring the window up"
grep -q "needs the Microsoft Edge WebView2 Runtime" "$wine_work/window" || fail "the window does not say what is missing"

# Start at login (entry 11) writes the Run value with the quoted program path, and removes it.
run_value() { "$wine" reg query "$run_key" /v dev.wendlow.desktop 2>/dev/null | tr -d '\r'; }
drive choose 10
wait_for 100 eval 'run_value | grep -q "wendlow-desktop.exe\""' || fail "start at login wrote no Run value"
drive choose 10
wait_for 100 eval '! run_value | grep -q dev.wendlow.desktop' || fail "start at login was not removed"

# Quit (entry 16) ends the program with 0.
drive choose 15
rc=0
wait "$prog_pid" || rc=$?
[ "$rc" = 0 ] || fail "the program ended with $rc after Quit"
echo "PASS"
