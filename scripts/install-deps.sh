#!/usr/bin/env bash
# Installs the Debian 12 packages the client needs to build, test and run,
# asking apt only for those that are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev libqt6svg6 libqt6dbus6
  dbus-daemon libx11-dev libxss-dev
  libcurl4-openssl-dev libcpp-httplib-dev libsqlite3-dev libprimesieve-dev
  libgtest-dev libbenchmark-dev
  libpq-dev libssl-dev postgresql
  iso-codes xvfb xauth util-linux desktop-file-utils fonts-wqy-microhei
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
