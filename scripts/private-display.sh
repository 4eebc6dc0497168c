# shellcheck shell=bash
# A private X server on a free display, for the scripts that show real windows. Sourced, not run.
#
#   start_private_display <screen, e.g. 1024x768x24> <log file> <name of an array of pids>
#
# Sets and exports DISPLAY and sets xvfb_pid; each server started is added to the named array at
# once, so the caller's clean-up ends it also when the script is stopped part-way. Returns 1 when
# no server could be started. Xvfb picks the display itself (-displayfd), so parallel tests never
# share one. The display is only handed out once a client has actually connected to it: a server
# that wrote its number and then went away (seen on loaded machines with several servers starting
# at once) is started again rather than leaving the program to fail with "cannot open the
# display". Needs xdpyinfo (Debian's x11-utils, which also has xwininfo).
start_private_display() {
  local screen="$1" log="$2" attempt
  local -n started_pids="$3"
  local number_file="$log.display"
  if ! command -v xdpyinfo >/dev/null; then
    echo "private display: xdpyinfo is not installed (x11-utils)" >>"$log"
    return 1
  fi
  for attempt in 1 2 3; do
    : >"$number_file"
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$number_file" >>"$log" 2>&1 &
    xvfb_pid=$!
    started_pids+=("$xvfb_pid")
    for _ in $(seq 100); do
      [ -s "$number_file" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -s "$number_file" ]; then
      DISPLAY=":$(tr -d '\n' <"$number_file")"
      for _ in $(seq 50); do
        if xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then
          export DISPLAY
          unset WAYLAND_DISPLAY
          rm -f "$number_file"
          return 0
        fi
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
      done
    fi
    echo "private display: attempt $attempt gave no display a client could open" >>"$log"
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  done
  rm -f "$number_file"
  return 1
}
