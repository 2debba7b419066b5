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

# Only the fuzz targets (and what they link) are built.
CXX=clang++ CC=clang cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORANT_FUZZ=ON -DVELMORANT_TESTS=OFF -DVELMORANT_BENCHMARKS=OFF -DVELMORANT_WIDGETS=OFF \
  >/dev/null
cmake --build "$dir" -j "$(nproc)" --target inifile_fuzzer server_reply_fuzzer cache_load_fuzzer \
  slave_message_fuzzer

# target name -> folder of its seed corpus
declare -A corpus=(
  [inifile_fuzzer]=fuzz/platform/corpus
  [server_reply_fuzzer]=fuzz/net/corpus
  [cache_load_fuzzer]=fuzz/cache/corpus
  [slave_message_fuzzer]=fuzz/slave/corpus
)

targets=(inifile_fuzzer server_reply_fuzzer cache_load_fuzzer slave_message_fuzzer)

# One target's run; its exit status says whether it found a crash.
run_target() {
  local target=$1
  local binary="$dir/fuzz-bin/$target"
  if [[ ! -x $binary ]]; then
    echo "fuzz.sh: $binary was not built" >&2
    return 3
  fi
  local work="$dir/corpus/$target"
  local findings="$dir/findings/$target"
  rm -rf "$work"
  mkdir -p "$work" "$findings"
  cp "$root/${corpus[$target]}"/* "$work"/
  (cd "$findings" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$binary" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" "$work") >"$dir/$target.log" 2>&1
}

# The targets run side by side, each for the full time.
declare -A pids
for target in "${targets[@]}"; do
  echo "== $target: ${seconds} s"
  run_target "$target" &
  pids[$target]=$!
done

failed=0
summary=()
for target in "${targets[@]}"; do
  status=0
  wait "${pids[$target]}" || status=$?
  log="$dir/$target.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" 2>/dev/null | tail -1)
  if ((status != 0)); then
    failed=1
    tail -40 "$log" 2>/dev/null || true
    summary+=("$target: FAILED after ${runs:-?} executions (exit $status); see $dir/findings/$target")
  else
    summary+=("$target: ${runs:-?} executions, no crash")
  fi
done

echo "== fuzzing summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
