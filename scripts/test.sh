#!/usr/bin/env bash
# Builds and runs every test: the normal tree, then (unless QZ_SKIP_ASAN=1)
# an AddressSanitizer + UndefinedBehaviorSanitizer tree and the fuzz targets
# (scripts/fuzz.sh; QZ_SKIP_FUZZ=1 leaves them out).  Exits non-zero on
# any failure.  QZ_TEST_FILTER passes a regular expression to ctest -R.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
JOBS="${QZ_JOBS:-$(nproc)}"
FILTER=()
if [ -n "${QZ_TEST_FILTER:-}" ]; then FILTER=(-R "$QZ_TEST_FILTER"); fi

run_tree() {
  local dir="$1"; shift
  "$ROOT/scripts/build.sh" "$dir" -DQZ_WERROR=ON "$@" || return 1
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" "${FILTER[@]}") || return 1
}

status=0
echo "== tests: $ROOT/build"
run_tree "$ROOT/build" || status=1
if [ "${QZ_SKIP_ASAN:-0}" != "1" ]; then
  echo "== tests under ASan+UBSan: $ROOT/build-asan"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:suppressions=$ROOT/scripts/asan.supp" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_tree "$ROOT/build-asan" -DQZ_ASAN=ON -DQZ_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug || status=1
fi
# The fuzz targets, for a fixed number of runs, with the sanitizer tree.
if [ "${QZ_SKIP_ASAN:-0}" != "1" ] && [ "${QZ_SKIP_FUZZ:-0}" != "1" ]; then
  echo "== fuzz targets: $ROOT/build-fuzz"
  "$ROOT/scripts/fuzz.sh" || status=1
fi
exit $status
