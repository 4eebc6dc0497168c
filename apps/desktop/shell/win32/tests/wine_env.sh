# Sourced by the program's Wine tests: wine64 and wineserver, an X server of the test's own (Wine
# makes top-level windows, its notification area among them, only on a display), a fresh Wine
# prefix, and the clean-up of all of it. Exit code 77 (skipped) without Wine or Xvfb.
#   wine_setup                    sets $wine, $wineserver, $WINEPREFIX, $DISPLAY, $winhome
# Making a prefix takes 10-20 s. With WENDLOW_WINE_TEMPLATE set (CTest sets it to a folder of the
# build tree) one fresh prefix is made there once per Wine version, and each test gets a copy of
# it: the prefix is still the test's own, as nothing a test does writes into the template.
# With WENDLOW_TEST_TIME_LIMIT set (seconds, below CTest's limit) the test ends itself in time.
#   wait_for <tries of 0.1 s> <command...>
#   fail <text>                   prints the text and the *.log files of $out (else of the work
#                                 folder) after calling the test's on_fail, if any; exits 1
wine="$(command -v wine64 || true)"
[[ -z "$wine" && -x /usr/lib/wine/wine64 ]] && wine=/usr/lib/wine/wine64
wineserver="$(command -v wineserver || true)"
[[ -z "$wineserver" && -x /usr/lib/wine/wineserver64 ]] && wineserver=/usr/lib/wine/wineserver64
wine_pids=()
# shellcheck source=../../../../../scripts/private-display.sh
. "$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../../.." && pwd)/scripts/private-display.sh"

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
  # A test's own record of what it saw (its program's log inside the prefix, say).
  if declare -F on_fail >/dev/null; then on_fail || true; fi
  local f folder="${out:-${wine_work:-}}"
  for f in "$folder"/*.log; do
    [ -n "$folder" ] && [ -f "$f" ] || continue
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
  if [ -n "${wine_making_template:-}" ]; then
    WINEPREFIX="$wine_making_template" "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$wine_making_template"
  fi
  for pid in "${wine_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  [ -n "${wine_work:-}" ] && rm -rf "$wine_work"
}

# A fresh prefix, made without a display (wineboot then shows no window).
wine_make_prefix() {
  WINEPREFIX="$1" env -u DISPLAY "$wine" wineboot --init >/dev/null 2>&1 </dev/null
  WINEPREFIX="$1" "$wineserver" -w
}

# wine_copy_template <template> <prefix>: makes the template when it is missing or from another
# Wine (one test at a time; the others wait for it), then copies it. The program images, most of
# a prefix's size, are hard links: Wine only reads them, and replaces them only when it updates a
# prefix to a new version, for which a new template is made first.
wine_copy_template() {
  local template="$1" prefix="$2" made_by pattern
  local images=(dll exe sys drv ocx cpl acm tlb nls ax com)
  made_by="$("$wine" --version) $(stat -c %Y /usr/share/wine/wine.inf 2>/dev/null || true)"
  mkdir -p "$(dirname "$template")"
  exec 9>"$template.lock"
  flock 9
  if [ "$(cat "$template/.made-by" 2>/dev/null)" != "$made_by" ]; then
    rm -rf "$template" "$template.tmp"
    wine_making_template="$template.tmp"
    wine_make_prefix "$template.tmp"
    echo "$made_by" >"$template.tmp/.made-by"
    mv "$template.tmp" "$template"
    wine_making_template=""
  fi
  local excluded=() found=()
  for pattern in "${images[@]}"; do
    excluded+=("--exclude=*.$pattern")
    found+=(-o -name "*.$pattern")
  done
  mkdir -p "$prefix"
  tar -C "$template" "${excluded[@]}" -cf - . | tar -C "$prefix" -xf -
  (cd "$template" && find . -type f \( "${found[@]:1}" \) -print0 |
    xargs -0 cp -l --parents -t "$prefix")
  exec 9>&-
}

# Ends the test (which then cleans up) when it runs past $WENDLOW_TEST_TIME_LIMIT seconds: CTest
# kills a test at its own time limit with no chance to clean up. Ending every Wine process first
# lets the test go on to its end at once.
wine_watchdog() {
  local sleeper
  sleep "$1" &
  sleeper=$!
  trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
  wait "$sleeper"
  echo "FAIL: the test ran past its time limit of $1 s" >&2
  kill -TERM "$2" 2>/dev/null
  "$wineserver" -k >/dev/null 2>&1
}

wine_setup() {
  if [[ -z "$wine" || -z "$wineserver" ]] || ! command -v Xvfb >/dev/null; then
    echo "wine64, wineserver or Xvfb not installed: skipped"
    exit 77
  fi
  wine_work="$(mktemp -d "${TMPDIR:-/tmp}/wendlow-wine-test-XXXXXX")"
  trap wine_cleanup EXIT
  # Stopped from outside (a time limit, Ctrl-C), the test still cleans up on its way out.
  trap 'exit 130' INT
  trap 'exit 143' TERM
  start_private_display 1024x768x24 "$wine_work/xvfb.log" wine_pids || fail "Xvfb did not start"
  export WINEPREFIX="$wine_work/prefix" WINEDEBUG=-all WINEARCH=win64
  # No .NET or HTML engine installers, and no menu entries on the build machine's desktop.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  if [ -n "${WENDLOW_TEST_TIME_LIMIT:-}" ]; then
    wine_watchdog "$WENDLOW_TEST_TIME_LIMIT" $$ &
    wine_pids+=($!)
  fi
  if [ -n "${WENDLOW_WINE_TEMPLATE:-}" ]; then
    wine_copy_template "$WENDLOW_WINE_TEMPLATE" "$WINEPREFIX" || fail "no Wine prefix to copy"
  else
    wine_make_prefix "$WINEPREFIX"
  fi
  # The prefix's server and desktop process outlive the commands that start them: started here
  # with no output of the test's, so no pipe of a later command waits for them.
  "$wineserver" -p >/dev/null 2>&1 </dev/null
  "$wine" reg query 'HKCU\Environment' >/dev/null 2>&1 </dev/null || true
  winhome="$WINEPREFIX/drive_c/users/$(id -un)"
}
