# shellcheck shell=bash
# Looks at the program's window on an X server, for the scripts that show it. Sourced, not run.
#
#   find_window          the id of the toplevel window titled "Wendlow Desktop", mapped or not;
#                        nothing when there is none or the server could not be asked
#   map_state <id>       its map state ("IsViewable" when shown); nothing when the id is empty
#   viewable             true when the window is shown; sets win to its id
#   hidden               true when the window is unmapped or gone; false when the server could
#                        not be asked
#   window_size <id>     "<width>x<height>"; nothing when the window is gone
#   window_origin <id>   "+<x>+<y>", the window's upper-left corner on the screen; nothing when
#                        the window is gone
#
# Windows come and go while they are queried (a closed window goes with the process that showed
# it), so no query here ends a caller or waits for long: xwininfo gives up on a window that
# vanished under it, which would end a caller running under `set -e -o pipefail` without a word;
# `xwininfo -id ""` would wait for a mouse click that never comes. Each query is bounded, and
# none is made without an id.
x_query() { timeout 10 xwininfo "$@" 2>/dev/null || true; }
title_filter() { awk '/"Wendlow Desktop": \(/ { print $1; exit }'; }
find_window() { x_query -root -tree | title_filter; }
map_state() {
  [ -n "$1" ] || return 0
  x_query -id "$1" | awk '/Map State:/ { print $3 }'
}
viewable() { win="$(find_window)"; [ -n "$win" ] && [ "$(map_state "$win")" = IsViewable ]; }
hidden() {
  local tree shown
  # A failed or timed-out look at the tree says nothing about the window.
  tree="$(timeout 10 xwininfo -root -tree 2>/dev/null)" || return 1
  shown="$(title_filter <<<"$tree")"
  [ -z "$shown" ] || [ "$(map_state "$shown")" != IsViewable ]
}
window_size() {
  [ -n "$1" ] || return 0
  x_query -id "$1" |
    awk '/^  Width:/ { w = $2 } /^  Height:/ { h = $2 } END { if (w != "" && h != "") print w "x" h }'
}
window_origin() {
  [ -n "$1" ] || return 0
  x_query -id "$1" | awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
    END { if (x != "" && y != "") print "+" x "+" y }'
}
