# shellcheck shell=bash
# Looks at the program's window on an X server, for the scripts that show it. Sourced, not run.
#
#   find_window          the id of the toplevel window titled "Wendlow Desktop", mapped or not
#   map_state <id>       its map state ("IsViewable" when shown); nothing when the id is empty
#   viewable             true when the window is shown; sets win to its id
#   hidden               true when the window is unmapped or gone
#   window_size <id>     "<width>x<height>"
#   window_origin <id>   "+<x>+<y>", the window's upper-left corner on the screen
#
# Windows come and go while they are queried (a closed window goes with the process that showed
# it), so no query here fails or waits for long: xwininfo gives up on a window that vanished under
# it, which would end a caller running under `set -e -o pipefail` without a word; `xwininfo -id ""`
# would wait for a mouse click that never comes. Each query is bounded, and none is made without
# an id.
x_query() { timeout 10 xwininfo "$@" 2>/dev/null || true; }
find_window() { x_query -root -tree | awk '/"Wendlow Desktop": \(/ { print $1; exit }'; }
map_state() {
  [ -n "$1" ] || return 0
  x_query -id "$1" | awk '/Map State:/ { print $3 }'
}
viewable() { win="$(find_window)"; [ -n "$win" ] && [ "$(map_state "$win")" = IsViewable ]; }
hidden() {
  local shown
  shown="$(find_window)"
  [ -z "$shown" ] || [ "$(map_state "$shown")" != IsViewable ]
}
window_size() {
  [ -n "$1" ] || return 0
  x_query -id "$1" | awk '/^  Width:/ { w = $2 } /^  Height:/ { h = $2 } END { print w "x" h }'
}
window_origin() {
  [ -n "$1" ] || return 0
  x_query -id "$1" |
    awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 } END { print "+" x "+" y }'
}
