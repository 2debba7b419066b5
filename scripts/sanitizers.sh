#!/usr/bin/env bash
# The two sanitizer builds: the core's tests under ThreadSanitizer, and the whole
# suite under AddressSanitizer with UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
jobs="$(nproc)"

"$root/scripts/build.sh" "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug \
  -DVELMORANT_SANITIZE=thread -DVELMORANT_WIDGETS=OFF -DVELMORANT_BENCHMARKS=OFF
(cd "$root/build-tsan" &&
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" \
  ctest --output-on-failure -j "$jobs" -L core)

"$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug \
  -DVELMORANT_SANITIZE=address -DVELMORANT_BENCHMARKS=OFF
(cd "$root/build-asan" &&
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --output-on-failure -j "$jobs")
