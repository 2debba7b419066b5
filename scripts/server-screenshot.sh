#!/usr/bin/env bash
# Fills a project store with a short load run (quorum 2, so some credit is still
# pending), serves it, and photographs the status page with headless Chromium into
# docs/server-status.png. Needs a build with -DVELMORANT_BENCHMARKS=ON.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
browser="$(command -v chromium || command -v chromium-browser || true)"
[[ -n "$browser" ]] || { echo "chromium is not installed (sudo apt-get install chromium)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'kill "${server_pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

"$build/bench-bin/server_load_bench" --clients 8 --seconds 1 --quorum 2 --db "$work/status.db" >/dev/null
"$build/bin/velmorant-server" --listen 127.0.0.1:0 --db "$work/status.db" --quorum 2 >"$work/out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q "listening on" "$work/out" && break; sleep 0.05; done
port="$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/out")"
[[ -n "$port" ]] || { cat "$work/out" >&2; exit 1; }

# Chromium refuses its sandbox as root; the page is our own, on loopback.
sandbox=()
[[ $(id -u) -ne 0 ]] || sandbox=(--no-sandbox)
"$browser" --headless=new "${sandbox[@]}" --disable-gpu --hide-scrollbars \
  --user-data-dir="$work/profile" --window-size=720,660 \
  --screenshot="$root/docs/server-status.png" "http://127.0.0.1:$port/" 2>/dev/null
echo "wrote docs/server-status.png"
