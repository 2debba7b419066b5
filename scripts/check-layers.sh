#!/usr/bin/env bash
# Fails when a file includes a room above its own: the worker subsystems never
# include the application or the widgets, and the compute slave sees only the
# channel layout and the platform layer of the client's sources.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"
status=0

# Prints each quoted include of the files under $1 whose room matches $2.
offending() {
  local dir=$1 pattern=$2
  grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"('"$pattern"')/' "$dir" \
    --include='*.h' --include='*.cpp' || true
}

for dir in src/prefs src/net src/slave src/cache src/log src/settings src/lang src/device \
  src/platform src/state src/channel src/headless; do
  found=$(offending "$dir" 'app|ui')
  if [[ -n "$found" ]]; then
    echo "$dir includes the application or the widgets:"
    echo "$found"
    status=1
  fi
done

found=$(offending compute 'app|ui|state|net|slave|cache|log|settings|lang|device')
if [[ -n "$found" ]]; then
  echo "compute includes client code other than the channel and the platform layer:"
  echo "$found"
  status=1
fi

found=$(offending src/channel 'app|ui|state|net|slave|cache|log|settings|lang|device|platform')
if [[ -n "$found" ]]; then
  echo "the channel header includes other client code:"
  echo "$found"
  status=1
fi

# A relative include could climb out of its room unseen by the checks above.
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*\.\./' src compute \
  --include='*.h' --include='*.cpp' || true)
if [[ -n "$found" ]]; then
  echo "relative includes that climb out of their directory:"
  echo "$found"
  status=1
fi

[[ $status -eq 0 ]] && echo "layers: every include points down"
exit $status
