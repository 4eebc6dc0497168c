#!/usr/bin/env bash
# The real program's tray, read from outside as a desktop's tray host reads it: on a private X
# server, in a private D-Bus session (with its test keyring) where a StatusNotifierWatcher
# stand-in takes the icon's registration. The D-Bus menu shows the sixteen entries with the
# state's texts and follows a sign-in and a sync (through the tray's "Sync now", a stand-in
# browser that approves the sign-in and a loopback ingest service); a second launch ends with 0
# and brings the first instance's window back; "Quit Wendlow Desktop" ends the program with 0.
#
#   tray_under_xvfb.sh <wendlow-desktop> <output folder>
#
# Exit code 77 (skipped) when Xvfb is not installed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../../.." && pwd)"
if ! command -v Xvfb >/dev/null; then
  echo "Xvfb not installed: skipped"
  exit 77
fi
if [ "${WENDLOW_IN_TEST_SESSION:-}" != 1 ]; then
  exec "$root/scripts/with-test-session" "${BASH_SOURCE[0]}" "$@"
fi
prog="$1"
out="$2"
py=/usr/bin/python3
helper="$here/tray_dbus.py"
for tool in xwininfo "$py"; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
mkdir -p "$out"
rm -f "$out"/*.log

tmp="$(mktemp -d)"
pids=()
prog_pid=""
cleanup() {
  [ -n "$prog_pid" ] && kill -KILL "$prog_pid" 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  [ -n "$prog_pid" ] && wait "$prog_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- program output" >&2
  cat "$out/program.log" >&2 || true
  echo "--- last menu" >&2
  cat "$tmp/layout.json" >&2 2>/dev/null || true
  exit 1
}
wait_for() {  # <tries of 0.1 s> <command...>
  local tries="$1"
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# shellcheck source=../../../../scripts/private-display.sh
. "$root/scripts/private-display.sh"
# shellcheck source=../../../../scripts/x-window.sh
. "$root/scripts/x-window.sh"  # find_window, viewable, hidden, ...
start_private_display 1024x768x24 "$tmp/xvfb.log" pids || fail "Xvfb did not start"

export WENDLOW_STATE_DIR="$tmp/state" XDG_CACHE_HOME="$HOME/.cache"
# A settings file and start-at-login entry of its own: the tests beside it in one session save
# theirs (syncing on, start at login), which would change how this one starts.
export XDG_CONFIG_HOME="$tmp/config"
mkdir -p "$WENDLOW_STATE_DIR" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
unset WENDLOW_COLLECTOR_SECRET WENDLOW_WEB_URL
export NO_AT_BRIDGE=1 WENDLOW_LOG=info
# One Claude Code transcript for the counts and the sync.
mkdir -p "$HOME/.claude/projects/widgets"
cp "$root/packages/collector-parser/tests/data/claude/session.jsonl" "$HOME/.claude/projects/widgets/"

# The ingest service and the browser of the sign-in.
"$py" "$helper" ingest "$tmp/ingest.port" "$out/ingest.log" &
pids+=($!)
wait_for 100 test -s "$tmp/ingest.port" || fail "the ingest stand-in did not start"
export WENDLOW_INGEST_URL="http://127.0.0.1:$(cat "$tmp/ingest.port")"
export WENDLOW_CONVEX_SITE_URL="http://127.0.0.1:9/site"
mkdir -p "$tmp/bin"
printf '#!/bin/sh\nexec %s %s browser "$1"\n' "$py" "$helper" >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"
export PATH="$tmp/bin:$PATH"

# The tray host's side: the watcher, then the program.
# shellcheck source=tray_host.sh
. "$here/tray_host.sh"
start_watcher

"$prog" >"$out/program.log" 2>&1 &
prog_pid=$!
registered || fail "the tray icon never registered"

# expect_menu <status line> <claude line> <codex line> <pause item>: the whole layout, waiting
# for the refresh to catch up.
menu_is() {
  "$py" "$helper" layout "$tmp/items" >"$tmp/layout.json" 2>"$tmp/layout.err" || return 1
  "$py" - "$tmp/layout.json" "$@" <<'PY'
import json, sys
got = json.load(open(sys.argv[1]))
status, claude, codex, pause = sys.argv[2:6]
want = [
    ("standard", status), ("separator", ""), ("standard", claude), ("standard", codex),
    ("separator", ""), ("standard", "Open Wendlow\u2026"), ("standard", "Reconnect\u2026"),
    ("standard", "Sync now"), ("standard", pause), ("separator", ""),
    ("standard", "Start at login"), ("standard", "Open dashboard"), ("standard", "Open logs"),
    ("standard", "Update to latest"), ("separator", ""), ("standard", "Quit Wendlow Desktop"),
]
entries = [(e["type"], e["label"]) for e in got["entries"]]
ok = got["id"] == "wendlow-tray" and got["title"] == "Wendlow Desktop" and entries == want
checked = len(sys.argv) > 6 and sys.argv[6] == "checked"
ok = ok and got["entries"][10]["toggle"] == "checkmark" and got["entries"][10]["checked"] == checked
sys.exit(0 if ok else 1)
PY
}
expect_menu() { wait_for 100 menu_is "$@" || fail "the menu does not read: $*"; }

dot=$'\u00b7'
expect_menu $'\u25cb Not connected' "Claude Code $dot 1 files" "Codex $dot 0 files" "Start syncing"

# The refresh unchecked "Start at login" (created checked) without that counting as a choice:
# no autostart entry was written.
entry="$XDG_CONFIG_HOME/autostart/dev.wendlow.desktop.desktop"
[ ! -e "$entry" ] || fail "setting the check mark toggled start at login"
# The picture AppIndicator reads lies in a folder only this user can enter.
icon_dir="$("$py" -c 'import json,sys; print(json.load(open(sys.argv[1]))["icon_theme_path"])' "$tmp/layout.json")"
icon_name="$("$py" -c 'import json,sys; print(json.load(open(sys.argv[1]))["icon_name"])' "$tmp/layout.json")"
[ -f "$icon_dir/$icon_name.png" ] || fail "no icon picture at $icon_dir/$icon_name.png"
[ "$(stat -c %a "$icon_dir")" = 700 ] || fail "the icon folder $icon_dir is not private"
case "$icon_dir" in "$XDG_RUNTIME_DIR"/*) ;; *) fail "the icon folder $icon_dir is not in the runtime folder" ;; esac

# Choosing "Start at login" writes the entry, and the check mark follows.
"$py" "$helper" click "$tmp/items" "Start at login" || fail "cannot choose Start at login"
expect_menu $'\u25cb Not connected' "Claude Code $dot 1 files" "Codex $dot 0 files" "Start syncing" \
  checked
grep -qx "Exec=\"$prog\"" "$entry" || fail "the autostart entry does not start $prog: $(cat "$entry")"
"$py" "$helper" click "$tmp/items" "Start at login" || fail "cannot choose Start at login"
expect_menu $'\u25cb Not connected' "Claude Code $dot 1 files" "Codex $dot 0 files" "Start syncing"
[ ! -e "$entry" ] || fail "start at login was not turned off"

# The first run shows the window, as the machine is not connected.
win=""
wait_for 200 viewable || fail "the window did not show on the first run"

# Sign-in and sync through the tray's "Sync now".
"$py" "$helper" click "$tmp/items" "Sync now" || fail "cannot choose Sync now"
expect_menu $'\u25cf Connected '"$dot"' watching' "Claude Code $dot 1 files" "Codex $dot 0 files" \
  "Pause syncing"
test -s "$out/ingest.log" || fail "the sync uploaded nothing"
grep -q '^/v1/ingest True$' "$out/ingest.log" || fail "the upload went elsewhere or without its secret"

# A second launch ends at once with 0; the first instance brings its window back.
"$py" "$helper" close "$win"
wait_for 100 hidden || fail "closing did not hide the window"
set +e
timeout 20 "$prog" --ignored-argument >"$out/second.log" 2>&1
second=$?
set -e
[ "$second" = 0 ] || fail "the second launch ended with $second"
[ ! -s "$out/second.log" ] || fail "the second launch wrote: $(cat "$out/second.log")"
wait_for 100 viewable || fail "the second launch did not bring the window back"

# Quit through the menu: the program ends with 0.
"$py" "$helper" click "$tmp/items" "Quit Wendlow Desktop" || fail "cannot choose Quit"
ended() { ! kill -0 "$prog_pid" 2>/dev/null; }
wait_for 100 ended || fail "Quit did not end the program"
set +e
wait "$prog_pid"
code=$?
set -e
prog_pid=""
[ "$code" = 0 ] || fail "the program ended with $code after Quit"
echo "tray: sixteen entries followed the sign-in and the sync; second launch handed over; quit with 0"
