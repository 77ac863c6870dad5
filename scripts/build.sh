#!/usr/bin/env bash
# Configures and builds one tree.  Usage: scripts/build.sh [build-dir] [extra cmake args...]
# QZ_JOBS limits the build's parallelism (default: all cores).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
shift || true
"$ROOT/scripts/setup-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${QZ_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "$BUILD" -j "${QZ_JOBS:-$(nproc)}"
