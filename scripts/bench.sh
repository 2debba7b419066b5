#!/usr/bin/env bash
# Builds the benchmarks (optimised, with the benchmark library) and runs every one
# of them. Helpers that benchmarks start live in bench-helpers and are not run
# here. A failing benchmark does not stop the others; the script fails at the end.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" || exit 1
# Emptied first, so that nothing left from an older layout is taken for a benchmark.
rm -rf "$root/build-bench/bench-bin"
"$root/scripts/build.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVELMORANT_BENCHMARKS=ON \
  -DVELMORANT_TESTS=OFF || exit 1
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
failed=()
for b in "$root"/build-bench/bench-bin/*; do
  [[ -f "$b" && -x "$b" ]] || continue
  echo "== $(basename "$b")"
  if ! "$b"; then
    echo "!! $(basename "$b") failed"
    failed+=("$(basename "$b")")
  fi
done
if ((${#failed[@]} > 0)); then
  echo "failed: ${failed[*]}"
  exit 1
fi
