#!/usr/bin/env bash
# Makes the README's pictures from a real run: the screenshot test starts the reference
# server and computes real units with the real slave, then takes every page in English,
# German and Chinese, in the desktop's palette and a dark one. It runs under a real X
# server (Xvfb) on the xcb platform, once at scale 1 and once at scale 2, and writes
# the PNG files into docs/screenshots/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
out="$root/docs/screenshots"
mkdir -p "$out"
for scale in 1 2; do
  QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale VELMORANT_SCREENSHOT_DIR="$out" \
    xvfb-run -a -s "-screen 0 2560x2048x24" "$root/build/tests-bin/ui_screenshot_tests"
done
ls -l "$out"/*.png
