#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while (default 60 s,
# or the first argument) on a scratch copy of its committed seed corpus. Prints the
# executions of every target; exits non-zero when any target finds a crash, leaving
# the crashing input in build-fuzz/findings/<target>/ to become a regression case.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
dir="${VELMORANT_FUZZ_BUILD_DIR:-$root/build-fuzz}"
"$root/scripts/install-deps.sh"
if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is needed for libFuzzer" >&2
  exit 1
fi

CXX=clang++ CC=clang "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORANT_FUZZ=ON -DVELMORANT_TESTS=OFF -DVELMORANT_BENCHMARKS=OFF -DVELMORANT_WIDGETS=OFF

# target name -> folder of its seed corpus
declare -A corpus=(
  [inifile_fuzzer]=fuzz/platform/corpus
  [server_reply_fuzzer]=fuzz/net/corpus
  [cache_load_fuzzer]=fuzz/cache/corpus
)

failed=0
summary=()
for target in inifile_fuzzer server_reply_fuzzer cache_load_fuzzer; do
  binary="$dir/fuzz-bin/$target"
  if [[ ! -x $binary ]]; then
    echo "fuzz.sh: $binary was not built" >&2
    exit 1
  fi
  work="$dir/corpus/$target"
  findings="$dir/findings/$target"
  rm -rf "$work"
  mkdir -p "$work" "$findings"
  cp "$root/${corpus[$target]}"/* "$work"/
  log="$dir/$target.log"
  echo "== $target: ${seconds} s"
  status=0
  (cd "$findings" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$binary" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" "$work") >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if ((status != 0)); then
    failed=1
    tail -40 "$log"
    summary+=("$target: FAILED after ${runs:-?} executions (exit $status); see $findings")
  else
    summary+=("$target: ${runs:-?} executions, no crash")
  fi
done

echo "== fuzzing summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
