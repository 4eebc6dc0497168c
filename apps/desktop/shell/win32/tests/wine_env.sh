# Sourced by the program's Wine tests: wine64 and wineserver, an X server of the test's own (Wine
# makes top-level windows, its notification area among them, only on a display), a fresh Wine
# prefix, and the clean-up of all of it. Exit code 77 (skipped) without Wine or Xvfb.
#   wine_setup <work folder>      sets $wine, $wineserver, $WINEPREFIX, $DISPLAY, $winhome
#   wait_for <tries of 0.1 s> <command...>
#   fail <text>                   prints the text and the program's output, exits 1
wine="$(command -v wine64 || true)"
[[ -z "$wine" && -x /usr/lib/wine/wine64 ]] && wine=/usr/lib/wine/wine64
wineserver="$(command -v wineserver || true)"
[[ -z "$wineserver" && -x /usr/lib/wine/wineserver64 ]] && wineserver=/usr/lib/wine/wineserver64
wine_pids=()

wait_for() {
  local tries="$1"
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

fail() {
  echo "FAIL: $*" >&2
  for f in "$out"/*.log; do
    [ -f "$f" ] || continue
    echo "--- $f" >&2
    tail -n 40 "$f" >&2
  done
  exit 1
}

wine_cleanup() {
  if [ -n "${WINEPREFIX:-}" ]; then
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
  fi
  for pid in "${wine_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  [ -n "${wine_work:-}" ] && rm -rf "$wine_work"
}

wine_setup() {
  if [[ -z "$wine" || -z "$wineserver" ]] || ! command -v Xvfb >/dev/null; then
    echo "wine64, wineserver or Xvfb not installed: skipped"
    exit 77
  fi
  wine_work="$(mktemp -d "${TMPDIR:-/tmp}/wendlow-wine-test-XXXXXX")"
  trap wine_cleanup EXIT
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$wine_work/display" \
    >"$wine_work/xvfb.log" 2>&1 &
  wine_pids+=($!)
  wait_for 100 test -s "$wine_work/display" || fail "Xvfb did not start"
  export DISPLAY=":$(tr -d '\n' <"$wine_work/display")"
  unset WAYLAND_DISPLAY
  export WINEPREFIX="$wine_work/prefix" WINEDEBUG=-all WINEARCH=win64
  # No .NET or HTML engine installers, and no menu entries on the build machine's desktop.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  env -u DISPLAY "$wine" wineboot --init >/dev/null 2>&1
  "$wineserver" -w
  # The prefix's server and desktop process outlive the commands that start them: started here
  # with no output of the test's, so no pipe of a later command waits for them.
  "$wineserver" -p >/dev/null 2>&1 </dev/null
  "$wine" reg query 'HKCU\Environment' >/dev/null 2>&1 </dev/null || true
  winhome="$WINEPREFIX/drive_c/users/$(id -un)"
}
