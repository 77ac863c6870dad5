#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs.  Idempotent: apt-get
# runs only when a package is missing.
#   setup-deps.sh programs   what the notifier and the message-box program
#                            build with (scripts/run-notifier.sh)
#   setup-deps.sh [all]      that, and what the tests, the fuzz targets and
#                            the benchmarks need (scripts/test.sh)
# Without root, apt-get runs through sudo; without sudo either, the script
# prints the command to run as root and stops.
set -euo pipefail

PROGRAMS=(
  g++ cmake ninja-build pkg-config python3
  libssl-dev zlib1g-dev gsoap libgsoap-dev libsqlite3-dev libfltk1.3-dev
)
TESTS=(
  googletest libgtest-dev libgmock-dev sqlite3 libcurl4-openssl-dev
  clang libclang-rt-14-dev
  xvfb xdotool x11-utils gdb
)
BENCHMARKS=(
  libbenchmark-dev libspdlog-dev libprotobuf-dev protobuf-compiler libmsgpack-cxx-dev
  libboost-dev libpugixml-dev libxml2-dev linux-perf
)

case "${1:-all}" in
  programs) PACKAGES=("${PROGRAMS[@]}") ;;
  all) PACKAGES=("${PROGRAMS[@]}" "${TESTS[@]}" "${BENCHMARKS[@]}") ;;
  *) echo "usage: $0 [programs|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -gt 0 ] || exit 0

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup-deps: these packages are missing: ${missing[*]}" >&2
    echo "setup-deps: run as root, then run this script again:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  SUDO=(sudo)
fi
echo "setup-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
