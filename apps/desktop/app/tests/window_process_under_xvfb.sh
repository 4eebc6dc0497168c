#!/usr/bin/env bash
# The window in a process of its own, on a private X server: a connected start holds no window
# process and has not loaded the web engine; "Open Wendlow…" starts the window process, whose page
# answers through the bridge; closing the window ends it and every process it started; shown
# again, a new one serves a page that answers again. A window process that crashes leaves the
# program running with an error in its log, and the next "Open Wendlow…" shows a working window.
# Quit ends the program and its window process. A program without its window program beside it
# logs the error when it cannot show the window, and runs on.
#
#   window_process_under_xvfb.sh <wendlow-desktop> <output folder>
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
for tool in xwininfo import convert pgrep "$py"; do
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
  if [ -n "$prog_pid" ]; then
    if kill -0 "$prog_pid" 2>/dev/null; then echo "(the program runs)" >&2; else echo "(the program has ended)" >&2; fi
  fi
  echo "--- the tray host stand-in (pid ${watcher_pid:-}), and who owns its name" >&2
  cat "$out/watcher.log" >&2 || true
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.kde.StatusNotifierWatcher >&2 || true
  echo "--- program output" >&2
  cat "$out/program.log" >&2 || true
  echo "--- the program's log files, last lines" >&2
  find "$XDG_CONFIG_HOME" -name '*.log' -newer "$tmp/started" -exec tail -n 20 {} + >&2 2>/dev/null || true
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
start_private_display 1024x768x24 "$out/xvfb.log" pids || fail "Xvfb did not start"
: >"$tmp/started"

export WENDLOW_STATE_DIR="$tmp/state" XDG_CACHE_HOME="$HOME/.cache"
# A settings file and start-at-login entry of its own: the tests beside it in one session save
# theirs (syncing on, start at login), which would change how this one starts.
export XDG_CONFIG_HOME="$tmp/config"
mkdir -p "$WENDLOW_STATE_DIR" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
unset WENDLOW_WEB_URL
# The shell's own debug lines (each answered page call) into the log.
export NO_AT_BRIDGE=1 WENDLOW_LOG="info,wendlow_shell=debug"
export WENDLOW_INGEST_URL="http://127.0.0.1:9" WENDLOW_CONVEX_SITE_URL="http://127.0.0.1:9/site"
# A stored connection whose secret comes from the environment: the start is a connected one, with
# the window hidden.
printf '{"org_id":"org_a","collector_id":"c","convex_url":"http://127.0.0.1:9","ingest_url":"http://127.0.0.1:9","expires_at":9999999999999}' \
  >"$WENDLOW_STATE_DIR/connection.json"
export WENDLOW_COLLECTOR_SECRET=test-secret

watcher_log="$out/watcher.log"
# shellcheck source=tray_host.sh
. "$here/tray_host.sh"
start_watcher

click() { wait_for 50 "$py" "$helper" click "$tmp/items" "$1" 2>>"$out/click.log"; }
win=""
# Every process below <pid>, one id a line.
descendants() {
  local child
  for child in $(pgrep -P "$1" || true); do
    echo "$child"
    descendants "$child"
  done
}
window_process() { pgrep -P "$prog_pid" -x wendlow-window || true; }
none_alive() {  # <pid...>: none of them runs any more
  local pid
  for pid in "$@"; do
    if kill -0 "$pid" 2>/dev/null && [ "$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null)" != Z ]; then
      return 1
    fi
  done
  return 0
}
# The program's log lines: its log file under HOME, and standard error.
log_lines() { grep -rhs "$1" "$XDG_CONFIG_HOME" "$out/program.log" || true; }
answers() { log_lines "page call connection_status answered" | wc -l; }
answered_more_than() { [ "$(answers)" -gt "$1" ]; }
# expect_page <shot name>: the page answered a call since the count <before>, and painted.
expect_page() {
  wait_for 200 answered_more_than "$2" || fail "$1: the page call connection_status was not answered"
  local origin painted=""
  origin="$(window_origin "$win")"
  [ -n "$origin" ] || fail "$1: the window vanished before its screenshot"
  for _ in $(seq 40); do
    sleep 0.5
    import -window root "$tmp/screen.png"
    convert "$tmp/screen.png" -crop "460x620$origin" +repage "$out/$1.png"
    [ "$(convert "$out/$1.png" -format "%[fx:standard_deviation>0.02]" info:)" = 1 ] && painted=1 && break
  done
  [ -n "$painted" ] || fail "$1: the page never painted"
}

"$prog" >"$out/program.log" 2>&1 &
prog_pid=$!
registered || fail "the tray icon never registered"
sleep 1

# Hidden in the tray: no process below the program, and no web engine in it.
[ -z "$(descendants "$prog_pid")" ] || fail "a connected start runs: $(descendants "$prog_pid" | xargs)"
if grep -qE 'libwebkit2gtk|libjavascriptcoregtk' "/proc/$prog_pid/maps"; then
  fail "the program has loaded the web engine"
fi

# Shown: a window process below the program, and its page answers.
before="$(answers)"
click $'Open Wendlow\u2026' || fail "cannot choose Open Wendlow…"
wait_for 200 viewable || fail "Open Wendlow… did not show the window"
first="$(window_process)"
[ -n "$first" ] || fail "the window is not shown by a window process of the program"
expect_page shown "$before"
below="$(descendants "$prog_pid" | xargs)"
# The collector secret of the environment stays with the program: neither the window process
# nor the web processes it started hold it.
for pid in $below; do
  if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -q '^WENDLOW_COLLECTOR_SECRET='; then
    fail "process $pid below the program holds the collector secret in its environment"
  fi
done

# Closed: the window process and everything it started end; the program goes on.
"$py" "$helper" close "$win"
wait_for 100 hidden || fail "closing did not hide the window"
# shellcheck disable=SC2086
wait_for 100 none_alive $below || fail "closing left processes running: $below"
kill -0 "$prog_pid" 2>/dev/null || fail "the program ended when its window was closed"
if grep -qE 'libwebkit2gtk|libjavascriptcoregtk' "/proc/$prog_pid/maps"; then
  fail "the program has loaded the web engine"
fi

# Shown again: a new window process, and the page answers again.
before="$(answers)"
click $'Open Wendlow\u2026' || fail "cannot choose Open Wendlow…"
wait_for 200 viewable || fail "Open Wendlow… did not show the window again"
second="$(window_process)"
[ -n "$second" ] && [ "$second" != "$first" ] || fail "showing again did not start a new window process"
expect_page shown-again "$before"

# The window process dies (killed outright, as by a crash): the program keeps running and logs
# the error.
kill -KILL "$second"
wait_for 100 none_alive "$second" || fail "the window process did not crash"
crash_logged() { log_lines 'ended unexpectedly' | grep -q '"level":"ERROR"'; }
wait_for 100 crash_logged ||
  fail "the crash of the window process was not logged as an error"
wait_for 100 hidden || fail "the window of the crashed process still shows"
sleep 1
kill -0 "$prog_pid" 2>/dev/null || fail "the program ended with its window process"
# The tray still answers, and shows a working window.
before="$(answers)"
click $'Open Wendlow\u2026' || fail "cannot choose Open Wendlow… after the crash"
wait_for 200 viewable || fail "Open Wendlow… did not show the window after the crash"
third="$(window_process)"
[ -n "$third" ] || fail "no window process after the crash"
expect_page after-crash "$before"

# Quit: the program ends with 0, and its window process with it.
click "Quit Wendlow Desktop" || fail "cannot choose Quit"
ended() { ! kill -0 "$prog_pid" 2>/dev/null; }
wait_for 100 ended || fail "Quit did not end the program"
set +e
wait "$prog_pid"
code=$?
set -e
prog_pid=""
[ "$code" = 0 ] || fail "the program ended with $code after Quit"
wait_for 100 none_alive "$third" || fail "Quit left the window process running"

# A program whose window program is missing: showing the window fails with an error in the log,
# and the program runs on from the tray.
mkdir -p "$tmp/alone"
cp "$prog" "$tmp/alone/wendlow-desktop"
rm -f "$tmp/items"
"$tmp/alone/wendlow-desktop" >"$out/program.log" 2>&1 &
prog_pid=$!
registered || fail "the tray icon never registered without the window program"
click $'Open Wendlow\u2026' || fail "cannot choose Open Wendlow… without the window program"
show_failed() { log_lines 'cannot show window main' | grep -q '"level":"ERROR"'; }
wait_for 100 show_failed || fail "the failed start of the window process was not logged as an error"
click $'Open Wendlow\u2026' || fail "the tray does not answer after the failed start"
kill -0 "$prog_pid" 2>/dev/null || fail "the program ended when its window could not show"
click "Quit Wendlow Desktop" || fail "cannot choose Quit"
wait_for 100 ended || fail "Quit did not end the program"
set +e
wait "$prog_pid"
code=$?
set -e
prog_pid=""
[ "$code" = 0 ] || fail "the program without its window program ended with $code after Quit"
echo "window process: none while hidden, one per showing, gone on close, crash survived, quit;"
echo "  a missing window program logged while the tray ran on"
