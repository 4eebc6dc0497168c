#!/bin/sh
# sync-once exits 0 after a clean cycle and non-zero when a source reports an error.
# Usage: exit_status_test.sh PATH-TO-SYNC-ONCE
set -u
tool="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.claude/projects/p" "$work/state"
export WENDLOW_STATE_DIR="$work/state" WENDLOW_COLLECTOR_SECRET=test-secret
# Nothing listens on port 1 of the loopback address: every upload fails at once.
export WENDLOW_INGEST_URL=http://127.0.0.1:1

"$tool" --org org-1 --home "$work/home" > "$work/clean.json"
status=$?
[ "$status" -eq 0 ] || { echo "clean cycle: exit $status, want 0"; exit 1; }

printf '%s\n' '{"type":"user","uuid":"u1","sessionId":"s1","timestamp":"2026-12-01T10:00:00Z","message":{"role":"user","content":"hi"}}' \
  > "$work/home/.claude/projects/p/s1.jsonl"
"$tool" --org org-1 --home "$work/home" > "$work/failed.json" 2> "$work/failed.err"
status=$?
[ "$status" -ne 0 ] || { echo "failed upload: exit 0, want non-zero"; exit 1; }
grep -q '"first_error":"transport error' "$work/failed.json" || { echo "no first_error"; exit 1; }
echo ok
