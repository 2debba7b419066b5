#!/usr/bin/env bash
# Makes the README's pictures: the screenshot test, run under a real X server (Xvfb)
# on the xcb platform, writes one PNG per page of the main window and one of the
# change-user dialog into docs/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
mkdir -p "$root/docs"
QT_QPA_PLATFORM=xcb VELMORANT_SCREENSHOT_DIR="$root/docs" \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$root/build/tests-bin/ui_screenshot_tests"
ls -l "$root/docs"/*.png
