#!/usr/bin/env bash
# sync-once.exe under Wine end to end: a loopback HTTPS ingest service whose certificate a test CA
# signed (the CA added to the prefix's root store, as a Windows machine trusts one), the collector
# secret in the Windows credential store, a few Claude Code and Codex transcripts. The first cycle
# delivers every fact, an idle cycle sends nothing, an appended record sends one request, and the
# cursor database lies under %APPDATA% with the schema the Linux build writes. Given the Linux
# sync-once as well, both deliver the same facts, byte for byte, for the same transcripts.
#   sync_once_under_wine.sh <sync-once.exe> <tray driver.exe> <work folder> [<Linux sync-once>]
# Runs in the Wine prefix of $WINEPREFIX (scripts/windows-tests makes one for the whole run).
set -euo pipefail
sync_once="$1" driver="$2" work="$3" linux_sync_once="${4:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
data="$here/../../../packages/collector-parser/tests/data"
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
for tool in openssl python3 sqlite3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
[ -n "${WINEPREFIX:-}" ] || { echo "WINEPREFIX must name the test run's Wine prefix" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work/keys" "$work/wine-host" "$work/linux-host"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
win() { "$wine" "$@" | tr -d '\r'; }

# A CA made for this run and a certificate for localhost (Wine matches no IP-address names).
keys="$work/keys"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Wendlow sync test CA" \
  -keyout "$keys/ca.key" -out "$keys/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$keys/host.key" \
  -out "$keys/host.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost\n' >"$keys/ext"
openssl x509 -req -in "$keys/host.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" -CAcreateserial \
  -days 2 -extfile "$keys/ext" -out "$keys/host.pem" 2>/dev/null

start_host() {  # <folder> [cert key]; its port is in <folder>/port once it listens
  python3 "$here/ingest_host.py" "$1" "$1/port" "${@:2}" >"$1/host.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$1/port" ] && break; sleep 0.1; done
  [ -s "$1/port" ] || fail "the ingest host in $1 did not start: $(cat "$1/host.log")"
}
requests() { find "$1" -name '*.json' | wc -l; }

# The transcripts: the parser's Claude Code and Codex sessions, and a short one to append to.
home="$work/home"
mkdir -p "$home/.claude/projects/demo" "$home/.codex/sessions/2026/12/01"
cp "$data/claude/session.jsonl" "$home/.claude/projects/demo/session.jsonl"
cp "$data/codex/session.jsonl" "$home/.codex/sessions/2026/12/01/rollout-2026-12-01T10-00-00-s2.jsonl"
short="$home/.claude/projects/demo/short.jsonl"
record() {  # <n>
  printf '{"type":"user","uuid":"u%s","sessionId":"short-1","timestamp":"2026-12-01T10:00:0%sZ","message":{"role":"user","content":"hello %s"}}\n' "$1" "$1" "$1"
}
record 1 >"$short"
record 2 >>"$short"

# The state folder's Windows home is %APPDATA%; this organisation's cursors start afresh there.
appdata="$(win winepath.exe -u "$(win cmd /c echo %APPDATA% | tail -n1)")"
db="$appdata/wendlow/cursors-org_wine.sqlite3"
rm -f "$db" "$db-wal" "$db-shm"

win "$driver" trust-ca "$(win winepath.exe -w "$keys/ca.pem")" >/dev/null || fail "trust the test CA"
win "$driver" store-secret org_wine wine-secret >/dev/null || fail "store the collector secret"

start_host "$work/wine-host" "$keys/host.pem" "$keys/host.key"
export WENDLOW_INGEST_URL="https://localhost:$(cat "$work/wine-host/port")"
unset WENDLOW_STATE_DIR WENDLOW_COLLECTOR_SECRET
wine_home="$(win winepath.exe -w "$home")"
cycle() { win "$sync_once" --org org_wine --home "$wine_home" --now-ms 1796119200000; }

cycle >"$work/first.json" || fail "first cycle: $(cat "$work/first.json")"
first="$(requests "$work/wine-host")"
[ "$first" -ge 1 ] || fail "the first cycle sent nothing: $(cat "$work/first.json")"
for n in $(seq "$first"); do
  [ "$(cat "$work/wine-host/$n.secret")" = wine-secret ] || fail "request $n without the stored secret"
done
cycle >"$work/idle.json" || fail "idle cycle: $(cat "$work/idle.json")"
[ "$(requests "$work/wine-host")" -eq "$first" ] || fail "the idle cycle sent a request"
record 3 >>"$short"
cycle >"$work/append.json" || fail "append cycle: $(cat "$work/append.json")"
[ "$(requests "$work/wine-host")" -eq $((first + 1)) ] || fail "the appended record did not send one request"
grep -q '"vendor_message_id":"u3"' "$work/wine-host/$((first + 1)).json" ||
  fail "the last request lacks the new record"

# The cursor database under %APPDATA%, the state folder's Windows home.
[ -f "$db" ] || fail "no cursor database at $db"

if [ -n "$linux_sync_once" ]; then
  # The same transcripts through the Linux build: every fact the same, byte for byte.
  head -n2 "$short" >"$short.tmp" && mv "$short.tmp" "$short"
  start_host "$work/linux-host"
  WENDLOW_INGEST_URL="http://127.0.0.1:$(cat "$work/linux-host/port")" WENDLOW_STATE_DIR="$work/linux-state" \
    WENDLOW_COLLECTOR_SECRET=wine-secret \
    "$linux_sync_once" --org org_wine --home "$home" --now-ms 1796119200000 >"$work/linux.json" ||
    fail "Linux cycle: $(cat "$work/linux.json")"
  python3 - "$work/wine-host" "$work/linux-host" "$first" <<'PY' || fail "the facts differ"
import json, os, sys
wine_dir, linux_dir, first = sys.argv[1], sys.argv[2], int(sys.argv[3])
def facts(folder, count):
    # Every fact of every request, as its JSON text, by kind; the batch headers name the
    # request and its time, so they are left out.
    out = {}
    for n in range(1, count + 1):
        for kind, items in json.load(open(os.path.join(folder, f"{n}.json")))["facts"].items():
            out.setdefault(kind, []).extend(json.dumps(f, ensure_ascii=False) for f in items)
    return {kind: sorted(items) for kind, items in out.items() if items}
linux_count = len([f for f in os.listdir(linux_dir) if f.endswith(".json")])
w, l = facts(wine_dir, first), facts(linux_dir, linux_count)
if w != l:
    for kind in sorted(set(w) | set(l)):
        a, b = w.get(kind, []), l.get(kind, [])
        if a != b:
            print(f"{kind}: {len(a)} under Wine, {len(b)} on Linux")
            for x, y in zip(a, b):
                if x != y:
                    print("wine: ", x[:600]); print("linux:", y[:600]); break
    sys.exit(1)
print(", ".join(f"{len(v)} {k}" for k, v in sorted(w.items())), "- the same on both")
PY
  ldb="$work/linux-state/cursors-org_wine.sqlite3"
  [ "$(sqlite3 "$db" .schema)" = "$(sqlite3 "$ldb" .schema)" ] || fail "the cursor schemas differ"
fi
echo ok
