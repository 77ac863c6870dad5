#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds, tests and benchmarks
# with. Idempotent: apt-get runs only when a package is missing.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev zlib1g-dev gsoap libgsoap-dev libcurl4-openssl-dev
  libboost-dev libsqlite3-dev sqlite3 libfltk1.3-dev
  clang libclang-rt-14-dev
  xvfb xdotool x11-utils gdb
  libspdlog-dev libprotobuf-dev protobuf-compiler libmsgpack-cxx-dev
  libpugixml-dev libxml2-dev linux-perf
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
