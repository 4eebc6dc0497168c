#!/usr/bin/env bash
# The self-update under Wine, end to end, in a fresh prefix: the test makes a CA (added to the
# prefix's root store, as an administrator would) with a certificate for "localhost", and a
# minisign key; it installs the program as 0.1.25 and serves a manifest over loopback HTTPS.
# An older release (the tray's update entry then reads "Up to date"), an installer with one byte
# changed and one signed by another key ("Update failed", the reason logged) start nothing: the
# program runs on with its files unchanged. Then 0.1.26, signed by the test's key: the program
# downloads and verifies it, starts it in passive mode and ends with 0; the installer replaces
# the program and starts the new version, which finds itself up to date. Skipped (77) without
# makensis (no installers were built), minisign, openssl or python3.
#
#   update_under_wine.sh <folder with installer-0.1.25.exe, installer-0.1.26.exe>
#                        <tray_driver.exe> <output folder>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../../../.." && pwd)"
installers="$1"
driver="$2"
out="$3"
for tool in makensis minisign openssl python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool not installed (the self-update test needs makensis, minisign, openssl and python3): skipped"
    exit 77
  fi
done
mkdir -p "$out"
rm -f "$out"/*.log
source "$root/apps/desktop/shell/win32/tests/wine_env.sh"
wine_setup

drive() { "$wine" "$driver" "$@" 2>>"$out/driver.log" | tr -d '\r'; }
folder="$winhome/AppData/Local/Programs/Wendlow Desktop"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\dev.wendlow.desktop'
# reg_value <key> <name>: the value's line, or nothing (reg prints its errors on stdout).
reg_value() {
  local found
  found="$("$wine" reg query "$1" /v "$2" 2>/dev/null)" || return 0
  printf '%s\n' "$found" | tr -d '\r'
}
dot=$'\u00b7'
keys="$wine_work/keys"
site="$wine_work/site"
mkdir -p "$keys" "$site/wendlow/desktop" "$site/dl"

# The test's CA, the host's certificate, and two signing keys.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Wendlow test CA" \
  -keyout "$keys/ca.key" -out "$keys/ca.pem" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$keys/host.key" \
  -out "$keys/host.csr" >/dev/null 2>&1
printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n' >"$keys/ext"
openssl x509 -req -in "$keys/host.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" -CAcreateserial \
  -days 2 -extfile "$keys/ext" -out "$keys/host.pem" >/dev/null 2>&1
drive trust-ca "$keys/ca.pem" || fail "cannot add the test CA to the root store"
minisign -G -W -p "$keys/test.pub" -s "$keys/test.key" >/dev/null
minisign -G -W -p "$keys/other.pub" -s "$keys/other.key" >/dev/null

"$here/release_host.py" "$site" "$keys/host.pem" "$keys/host.key" "$wine_work/port" \
  "$out/requests.log" &
wine_pids+=($!)
wait_for 100 test -s "$wine_work/port" || fail "the release host did not start"
base="https://localhost:$(cat "$wine_work/port")"
export WENDLOW_TEST_UPDATE_ENDPOINT="$base/wendlow/desktop/latest.json"
export WENDLOW_TEST_UPDATE_PUBKEY="$(base64 -w0 "$keys/test.pub")"
export WENDLOW_LOG=info

# publish <version> <installer> <key>: the manifest offering that installer as that version.
publish() {
  "$root/scripts/release-windows" --installer "$2" --version "$1" --key "$3" \
    --url "$base/dl" --out "$wine_work/release" >/dev/null
  cp "$wine_work/release/wendlow-desktop-$1-windows-x86_64-nsis.exe" "$site/dl/"
  cp "$wine_work/release/latest.json" "$site/wendlow/desktop/latest.json"
  rm -rf "$wine_work/release"
}
logs() { cat "$winhome"/AppData/Roaming/dev.wendlow.desktop/logs/wendlow-desktop.log.* 2>/dev/null || true; }
on_fail() { logs >"$out/app.log"; }
failures() { logs | grep -c '"desktop update install failed"' || true; }
requests() { wc -l <"$out/requests.log" 2>/dev/null || echo 0; }
# The update entry of the tray menu (the 14th), as the open menu holds it.
update_entry() { drive open-menu >"$out/menu.log" && sed -n 14p "$out/menu.log"; }
# update_run <update entry afterwards> <failed installs afterwards>: chooses "Update to latest"
# and waits for the run to end with that status; nothing is started, so the program runs on with
# its files unchanged.
update_run() {
  local before status="$1" failed="$2"
  before="$(requests)"
  drive choose 13
  asked() { [ "$(requests)" -gt "$before" ]; }
  wait_for 300 asked || fail "the program never asked for the manifest"
  shows() { [ "$(update_entry)" = "$status" ]; }
  wait_for 100 shows || fail "the update entry reads \"$(sed -n 14p "$out/menu.log")\", not \"$status\""
  [ "$(failures)" = "$failed" ] || fail "$(failures) failed installs logged, not $failed"
  kill -0 "$prog_pid" 2>/dev/null || fail "the program ended"
  drive wait-tray 5 || fail "the program's tray went away"
  cmp -s "$folder/wendlow-desktop.exe" "$wine_work/installed.exe" || fail "the program was replaced"
  reg_value "$uninstall_key" DisplayVersion | grep -q "0\.1\.25$" || fail "an installer ran"
}

"$wine" "$installers/installer-0.1.25.exe" /S >"$out/install.log" 2>&1 || fail "install failed"
cp "$folder/wendlow-desktop.exe" "$wine_work/installed.exe"
"$wine" "$folder/wendlow-desktop.exe" >"$out/program.log" 2>&1 &
prog_pid=$!
wine_pids+=("$prog_pid")
drive wait-tray 60 || fail "the installed program shows no tray icon"

# An older release: up to date, nothing downloaded.
publish 0.1.24 "$installers/installer-0.1.26.exe" "$keys/test.key"
update_run "Up to date $dot 0.1.25" 0
grep -q "^/dl/" "$out/requests.log" && fail "an older release was downloaded"

# One byte of the installer changed after signing: the signature does not verify.
publish 0.1.26 "$installers/installer-0.1.26.exe" "$keys/test.key"
python3 - "$site/dl/wendlow-desktop-0.1.26-windows-x86_64-nsis.exe" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x01
open(sys.argv[1], "wb").write(data)
PY
update_run "Update failed $dot Retry" 1
grep -q "^/dl/wendlow-desktop-0.1.26" "$out/requests.log" || fail "the changed installer was not downloaded"

# Signed by another key.
publish 0.1.26 "$installers/installer-0.1.26.exe" "$keys/other.key"
update_run "Update failed $dot Retry" 2

# The real release: the program starts its installer and ends with 0; the installer replaces
# the program and starts the new version.
publish 0.1.26 "$installers/installer-0.1.26.exe" "$keys/test.key"
drive choose 13
rc=0
wait "$prog_pid" || rc=$?
[ "$rc" = 0 ] || fail "the program ended with $rc when its update started"
replaced() { ! cmp -s "$folder/wendlow-desktop.exe" "$wine_work/installed.exe"; }
wait_for 600 replaced || fail "the installer did not replace the program"
wait_for 300 eval 'reg_value "$uninstall_key" DisplayVersion | grep -q 0.1.26' ||
  fail "the uninstall entry does not name 0.1.26"
drive wait-tray 60 || fail "the new version did not start"
# It is the new version: offered 0.1.26 again, it finds itself up to date and downloads nothing.
# (The status names the package version, which this test build does not change.)
downloads() { grep -c "^/dl/" "$out/requests.log" || true; }
before="$(downloads)"
drive choose 13
up_to_date() { update_entry | grep -q "^Up to date $dot"; }
wait_for 100 up_to_date || fail "the new version did not find itself up to date"
[ "$(downloads)" = "$before" ] || fail "the new version downloaded the release again"
drive close
drive wait-gone 30 || fail "the new version did not end when asked"
echo "PASS"
