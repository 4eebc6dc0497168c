#!/usr/bin/env bash
# Runs a Windows test program under Wine on an X server and in a Wine prefix of its own: Wine
# makes top-level windows (and the popup menus of the tray) only on a display.
#   with_wine_display.sh <program.exe> [arguments...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine_env.sh"
wine_setup
rc=0
"$wine" "$@" || rc=$?
exit "$rc"
