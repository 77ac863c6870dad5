#!/usr/bin/env bash
# Configures and builds one tree.  Usage: scripts/build.sh [build-dir] [extra cmake args...]
#   QZ_JOBS      the build's parallelism (default: all cores)
#   QZ_TARGETS   the targets to build (default: all)
#   QZ_DEPS      the package set to install first: programs or all (default)
# Every tree is built with warnings as errors and the same type, so a tree
# configured by scripts/run-notifier.sh and then by scripts/test.sh keeps
# what it built.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
shift || true
"$ROOT/scripts/setup-deps.sh" "${QZ_DEPS:-all}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${QZ_BUILD_TYPE:-RelWithDebInfo}" \
  -DQZ_WERROR=ON "$@" >/dev/null
TARGETS=()
for t in ${QZ_TARGETS:-}; do TARGETS+=(--target "$t"); done
cmake --build "$BUILD" -j "${QZ_JOBS:-$(nproc)}" "${TARGETS[@]}"
