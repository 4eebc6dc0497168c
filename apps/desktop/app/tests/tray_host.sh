# The tray host stand-in of the tests under Xvfb, sourced by them (not run). The script has set
# $py, $helper and $tmp, the array pids and the functions wait_for and fail; the stand-in lists
# the tray items it knows in $tmp/items, and writes its messages to $watcher_log when that is set.

owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true
}
start_watcher() {
  "$py" "$helper" watcher "$tmp/items" 2>>"${watcher_log:-/dev/stderr}" &
  watcher_pid=$!
  pids+=($watcher_pid)
  wait_for 100 owner || fail "the watcher stand-in did not start"
}
# The tray icon registered. On a loaded machine the indicator may give up on a tray host that
# answers late and fall back; a tray host that appears anew (as after a panel restart) is one it
# registers with.
registered() {
  wait_for 200 test -s "$tmp/items" && return 0
  kill "$watcher_pid" 2>/dev/null || true
  wait "$watcher_pid" 2>/dev/null || true
  start_watcher
  wait_for 600 test -s "$tmp/items"
}
