#!/usr/bin/env bash
# The window's size however it is first shown, on a private X server taller than the window (so
# a window sized by its page instead of its configuration shows): 460 x 620 after a connected
# start (window hidden) and the tray's "Open Wendlow…", after closing and a second launch, and
# on a first run (not connected: the window shows at once). Screenshots of the window go to the
# output folder.
#
#   window_size_under_xvfb.sh <wendlow-desktop> <output folder>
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
for tool in xwininfo xprop import convert "$py"; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
mkdir -p "$out"
rm -f "$out"/*.log "$out"/*.png

tmp="$(mktemp -d)"
pids=()
prog_pid=""
cleanup() {
  if [ -n "$prog_pid" ]; then kill -KILL "$prog_pid" 2>/dev/null || true; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  if [ -n "$prog_pid" ]; then wait "$prog_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- program output" >&2
  cat "$out/program.log" >&2 || true
  echo "--- X server" >&2
  cat "$out/xvfb.log" >&2 || true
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
start_private_display 1280x1200x24 "$out/xvfb.log" pids || fail "Xvfb did not start"

export WENDLOW_STATE_DIR="$tmp/state" XDG_CACHE_HOME="$HOME/.cache"
# A settings file and start-at-login entry of its own: the tests beside it in one session save
# theirs (syncing on, start at login), which would change how this one starts.
export XDG_CONFIG_HOME="$tmp/config"
mkdir -p "$WENDLOW_STATE_DIR" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
unset WENDLOW_WEB_URL
export NO_AT_BRIDGE=1 WENDLOW_LOG=info
export WENDLOW_INGEST_URL="http://127.0.0.1:9" WENDLOW_CONVEX_SITE_URL="http://127.0.0.1:9/site"
# A stored connection whose secret comes from the environment: the start is a connected one.
connect() {
  printf '{"org_id":"org_a","collector_id":"c","convex_url":"http://127.0.0.1:9","ingest_url":"http://127.0.0.1:9","expires_at":9999999999999}' \
    >"$WENDLOW_STATE_DIR/connection.json"
  export WENDLOW_COLLECTOR_SECRET=test-secret
}

# shellcheck source=tray_host.sh
. "$here/tray_host.sh"
start_watcher

# A menu click, tried again while the program is busy starting (each choice here is harmless to
# repeat).
click() { wait_for 50 "$py" "$helper" click "$tmp/items" "$1" 2>>"$out/click.log"; }
win=""
# expect_size <when> <shot name>: the window measures 460 x 620, and its size hints say so too
# where it sets them; a screenshot of it once the page has painted.
expect_size() {
  local got
  got="$(window_size "$win")"
  [ "$got" = 460x620 ] || fail "$1: the window is $got, not 460x620"
  local hints
  hints="$(xprop -id "$win" WM_NORMAL_HINTS)"
  if grep -q "program specified maximum size" <<<"$hints"; then
    grep -q "program specified maximum size: 460 by 620" <<<"$hints" ||
      fail "$1: the size hints do not say 460 by 620: $hints"
  fi
  local origin painted=""
  origin="$(window_origin "$win")"
  [ -n "$origin" ] || fail "$1: the window vanished before its screenshot"
  for _ in $(seq 40); do
    sleep 0.5
    import -window root "$tmp/screen.png"
    convert "$tmp/screen.png" -crop "460x620$origin" +repage "$out/$2.png"
    [ "$(convert "$out/$2.png" -format "%[fx:standard_deviation>0.02]" info:)" = 1 ] && painted=1 && break
  done
  [ -n "$painted" ] || fail "$1: the page never painted"
}

# A connected start keeps the window hidden; "Open Wendlow…" shows it at its size.
connect
"$prog" >"$out/program.log" 2>&1 &
prog_pid=$!
registered || fail "the tray icon never registered"
sleep 2
hidden || fail "a connected start showed the window"
# Library messages follow the log filter ("info") from the first line on, also before the log
# file is set up.
if grep -q '"level":"DEBUG"' "$out/program.log"; then
  fail "debug lines reached standard error: $(grep -m1 '"level":"DEBUG"' "$out/program.log")"
fi
click $'Open Wendlow\u2026' || fail "cannot choose Open Wendlow…"
wait_for 200 viewable || fail "Open Wendlow… did not show the window"
expect_size "after a connected start and Open Wendlow…" connected

# Closed, then brought back by a second launch.
"$py" "$helper" close "$win"
wait_for 100 hidden || fail "closing did not hide the window"
set +e
timeout 20 "$prog" >"$out/second.log" 2>&1
second=$?
set -e
[ "$second" = 0 ] || fail "the second launch ended with $second"
wait_for 100 viewable || fail "the second launch did not bring the window back"
expect_size "after closing and a second launch" second-launch

click "Quit Wendlow Desktop" || fail "cannot choose Quit"
ended() { ! kill -0 "$prog_pid" 2>/dev/null; }
wait_for 100 ended || fail "Quit did not end the program"
wait "$prog_pid" 2>/dev/null || true
prog_pid=""

# A first run (no connection): the window shows at once.
rm -f "$WENDLOW_STATE_DIR/connection.json" "$tmp/items"
unset WENDLOW_COLLECTOR_SECRET
"$prog" >"$out/program.log" 2>&1 &
prog_pid=$!
wait_for 200 viewable || fail "the first run did not show the window"
expect_size "on a first run" first-run
"$py" "$helper" close "$win"
wait_for 100 hidden || fail "closing did not hide the window"
registered || fail "the tray icon never registered"
click $'Open Wendlow\u2026' || fail "cannot choose Open Wendlow…"
wait_for 100 viewable || fail "Open Wendlow… did not show the window again"
expect_size "after hiding and showing again" shown-again
click "Quit Wendlow Desktop" || fail "cannot choose Quit"
wait_for 100 ended || fail "Quit did not end the program"
wait "$prog_pid" 2>/dev/null || true
prog_pid=""
echo "window: 460x620 after a connected start, a second launch, a first run and showing again"
