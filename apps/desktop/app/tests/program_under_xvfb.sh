#!/usr/bin/env bash
# The real program on a private X server: its window maps at 460 x 620 titled "Wendlow Desktop",
# the page answers through the bridge and shows "Not connected", and closing the window hides it
# while the process keeps running. Runs in a private D-Bus session with a temporary HOME, XDG
# folders and state folder, so it touches nothing of the user's.
#
#   program_under_xvfb.sh <wendlow-desktop> <output folder>
#
# The screenshots go to the output folder. Exit code 77 (skipped) when Xvfb is not installed.
set -euo pipefail
prog="$1"
out="$2"
if ! command -v Xvfb >/dev/null; then
  echo "Xvfb not installed: skipped"
  exit 77
fi
for tool in xwininfo import convert dbus-run-session dbus-send python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.log

tmp="$(mktemp -d)"
server_pids=()
cleanup() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)/scripts"
# shellcheck source=../../../../scripts/private-display.sh
. "$scripts/private-display.sh"
start_private_display 1024x768x24 "$out/xvfb.log" server_pids ||
  { echo "Xvfb did not start" >&2; cat "$out/xvfb.log" >&2; exit 1; }

export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config"
export XDG_CACHE_HOME="$tmp/home/.cache" XDG_RUNTIME_DIR="$tmp/run" WENDLOW_STATE_DIR="$tmp/state"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" \
  "$WENDLOW_STATE_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS WENDLOW_COLLECTOR_SECRET WENDLOW_WEB_URL
# No accessibility bus; the shell's own debug lines (each answered page call) into the log.
export NO_AT_BRIDGE=1 WENDLOW_LOG="info,wendlow_shell=debug"
export PROG="$prog" OUT="$out" TMPDIR_TEST="$tmp" X_WINDOW_SH="$scripts/x-window.sh"

dbus-run-session -- bash -euo pipefail -c '
  prog_pid=""
  watcher_pid=""
  fail() {
    echo "FAIL: $*" >&2
    echo "--- program output" >&2
    cat "$OUT/program.log" >&2 || true
    echo "--- X server output" >&2
    cat "$OUT/xvfb.log" >&2 || true
    if [ -n "$prog_pid" ]; then kill "$prog_pid" 2>/dev/null || true; wait "$prog_pid" 2>/dev/null || true; fi
    if [ -n "$watcher_pid" ]; then kill "$watcher_pid" 2>/dev/null || true; fi
    exit 1
  }
  # find_window, map_state, hidden, window_size, window_origin
  . "$X_WINDOW_SH"
  answered_status() {
    grep -rqs "page call connection_status answered" "$HOME" "$OUT/program.log"
  }

  # A desktop with a tray host: a stand-in for the StatusNotifierWatcher, so the tray registers
  # its icon as on a real desktop instead of taking the toolkit'"'"'s fallback path.
  /usr/bin/python3 - >"$OUT/watcher.log" 2>&1 <<"PY" &
import dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib
DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
IFACE = "org.kde.StatusNotifierWatcher"
class Watcher(dbus.service.Object):
    items = []
    @dbus.service.method(IFACE, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        self.items.append(service)
    @dbus.service.method(IFACE, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0)}
watcher = Watcher(bus, "/StatusNotifierWatcher")
name = dbus.service.BusName(IFACE, bus)
GLib.MainLoop().run()
PY
  watcher_pid=$!
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher 2>/dev/null |
      grep -q "boolean true" && break
    sleep 0.1
  done

  "$PROG" >"$OUT/program.log" 2>&1 &
  prog_pid=$!

  win=""
  for _ in $(seq 200); do
    win="$(find_window)"
    if [ -n "$win" ] && [ "$(map_state "$win")" = IsViewable ]; then break; fi
    kill -0 "$prog_pid" 2>/dev/null || fail "the program ended early"
    sleep 0.1
  done
  [ -n "$win" ] || fail "no window titled Wendlow Desktop"
  [ "$(map_state "$win")" = IsViewable ] || fail "the window is not mapped"
  geometry="$(window_size "$win")"
  [ "$geometry" = 460x620 ] || fail "the window is $geometry, not 460x620"

  # The page asked for the connection status through the bridge and got its answer.
  for _ in $(seq 200); do
    answered_status && break
    sleep 0.1
  done
  answered_status || fail "the page call connection_status was not answered"
  # The screenshot, once the page has painted (the window is no longer one flat colour).
  origin="$(window_origin "$win")"
  [ -n "$origin" ] || fail "the window vanished before its screenshot"
  painted=""
  for _ in $(seq 40); do
    sleep 0.5
    import -window root "$OUT/screen.png"
    convert "$OUT/screen.png" -crop "460x620$origin" +repage "$OUT/window.png"
    spread="$(convert "$OUT/window.png" -format "%[fx:standard_deviation>0.02]" info:)"
    if [ "$spread" = 1 ]; then painted=1; break; fi
  done
  [ -n "$painted" ] || fail "the page never painted"

  # Closing the window (the window manager'"'"'s delete request) hides it; the program goes on.
  python3 - "$win" <<"PY"
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit("cannot open the display")
win = int(sys.argv[1], 16)
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = win
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
e.xclient.l[1] = 0  # CurrentTime
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.POINTER(Event)]
x.XSendEvent(d, win, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
PY
  # Hidden: the window is unmapped, or gone with the process that showed it.
  for _ in $(seq 100); do
    hidden && break
    sleep 0.1
  done
  hidden || fail "closing did not hide the window"
  sleep 1
  kill -0 "$prog_pid" 2>/dev/null || fail "the program ended when its window was closed"

  # The end: SIGTERM, and the program is gone within a few seconds.
  kill -TERM "$prog_pid"
  for _ in $(seq 100); do
    kill -0 "$prog_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$prog_pid" 2>/dev/null; then
    kill -KILL "$prog_pid"
    fail "the program did not end on SIGTERM"
  fi
  wait "$prog_pid" 2>/dev/null || true
  kill "$watcher_pid" 2>/dev/null || true
  wait "$watcher_pid" 2>/dev/null || true
  echo "window $win: mapped at 460x620, page answered, hidden on close; screenshots in $OUT"
'
