#!/usr/bin/env bash
# Builds the benchmarks (optimised, with the benchmark library) and runs each one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVELMORANT_BENCHMARKS=ON \
  -DVELMORANT_TESTS=OFF
for b in "$root"/build-bench/bench-bin/*; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
