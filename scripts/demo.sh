#!/usr/bin/env bash
# The whole cycle on one machine: installs what is missing, builds, installs the client
# into a fresh directory, starts the reference server on loopback with a small demo
# computation, and starts the client against it. The client first shows its
# registration dialog (any name, password and e-mail will do); after its restart the
# processor pages compute work units, the upload thread sends the results and the user
# page shows the credit. The server stops when the client ends.
#
# Options (environment): VELMORANT_BUILD_DIR (default build), VELMORANT_DEMO_DIR
# (default <build>/demo), VELMORANT_DEMO_PORT
# (default: a free port), VELMORANT_DEMO_UNITS (default 200), VELMORANT_DEMO_WIDTH
# (default 1000000000: a few seconds per unit and processor).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELMORANT_BUILD_DIR:-$root/build}"
demo="${VELMORANT_DEMO_DIR:-$build/demo}"
units="${VELMORANT_DEMO_UNITS:-200}"
width="${VELMORANT_DEMO_WIDTH:-1000000000}"

"$root/scripts/install-deps.sh"
# Only what the demo runs; the test suite builds the rest.
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target velmorant_gui velmorant_core velmorant_server

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} && ${QT_QPA_PLATFORM:-} != offscreen ]]; then
  cat >&2 <<'EOF'
demo.sh: no desktop here (neither DISPLAY nor WAYLAND_DISPLAY is set). The demo shows
the registration dialog and the client's window, so it needs one; on a remote machine
use "ssh -X", or run it under a virtual X server: xvfb-run -a ./scripts/demo.sh
EOF
  exit 2
fi

# A fresh client directory every time: the client keeps config.ini, cache.txt and
# GUILog.txt next to its executable, so the installed directory is the client's own.
rm -rf "$demo"
mkdir -p "$demo"
cmake --install "$build" --prefix "$demo/install" >/dev/null
client="$demo/install/Velmorant"
server="$demo/install/bin/velmorant-server"
gui="$client/Velmorant GUI"

server_log="$demo/server.log"
"$server" --listen "127.0.0.1:${VELMORANT_DEMO_PORT:-0}" --db "$demo/server.db" \
  --param 1 --start 1000000000000 --width "$width" --units "$units" \
  >"$server_log" 2>&1 &
server_pid=$!
stop_server() {
  if kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap stop_server EXIT

address=""
for _ in $(seq 100); do
  address=$(sed -n 's/^listening on //p' "$server_log" | head -1)
  [[ -n $address ]] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [[ -z $address ]]; then
  echo "demo.sh: the server did not start:" >&2
  cat "$server_log" >&2
  exit 1
fi

# Only the server's address and a few demo choices; everything else takes the
# client's defaults, so the registration dialog comes first. No autostart entry is
# written for a demo directory.
cat >"$client/config.ini" <<EOF
[System]
Server=$address
Cache_High=4
Cache_Low=2
Autorun=0
EOF
chmod 600 "$client/config.ini"

echo "Reference server on $address (store $demo/server.db, log $server_log)"
echo "Client directory $client"
echo "Register any user in the dialog; the client then restarts and starts computing."

cpus=$(nproc)
launch=("$gui")
if ((cpus > 8)); then
  # The client serves at most eight processors.
  launch=(taskset -c 0-7 "$gui")
fi
"${launch[@]}" "$@" || true

# After registration the client starts its successor and ends; the demo lasts as long
# as any client runs from the demo directory.
running() {
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    [[ $exe == "$gui" || $exe == "$gui (deleted)" ]] && return 0
  done
  return 1
}
sleep 2
while running; do sleep 1; done

echo "Client ended. Server's store:"
if command -v sqlite3 >/dev/null; then
  sqlite3 "$demo/server.db" \
    "SELECT name, credit, downloads, uploads FROM users;" 2>/dev/null || true
fi
