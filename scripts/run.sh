#!/usr/bin/env bash
# Installs what is missing, builds, and starts the client from the build directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
cpus=$(nproc)
if ((cpus > 8)); then
  exec taskset -c 0-7 "$root/build/bin/Velmorant GUI" "$@"
fi
exec "$root/build/bin/Velmorant GUI" "$@"
