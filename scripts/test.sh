#!/usr/bin/env bash
# Builds and runs every test: the normal tree, then (unless QZ_SKIP_ASAN=1)
# an AddressSanitizer + UndefinedBehaviorSanitizer tree and the fuzz targets
# (scripts/fuzz.sh; QZ_SKIP_FUZZ=1 leaves them out), and (unless
# QZ_SKIP_TSAN=1) a ThreadSanitizer tree without the tests labelled no_tsan
# (each says why it cannot run there).  The benchmarks are built and run by
# scripts/bench.sh in a tree of their own.  Exits non-zero on any failure.
# QZ_TEST_FILTER passes a regular expression to ctest -R; QZ_JOBS sets the
# parallelism.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
JOBS="${QZ_JOBS:-$(nproc)}"
FILTER=()
if [ -n "${QZ_TEST_FILTER:-}" ]; then FILTER=(-R "$QZ_TEST_FILTER"); fi

# What failed, repeated at the end so that the last lines of a long run say it.
FAILURES=()

run_tree() {
  local dir="$1"; shift
  if ! "$ROOT/scripts/build.sh" "$dir" -DQZ_TESTS=ON -DQZ_BENCH=OFF "$@"; then
    FAILURES+=("build of $dir")
    return 1
  fi
  local log="$dir/ctest-output.log" rc=0
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" "${FILTER[@]}" \
     ${EXCLUDE_LABEL:+-LE "$EXCLUDE_LABEL"}) 2>&1 | tee "$log" || rc=$?
  [ "$rc" = 0 ] && return 0
  FAILURES+=("tests in $dir:")
  while IFS= read -r line; do FAILURES+=("$line"); done \
    < <(sed -n '/The following tests FAILED:/,$p' "$log" | sed '1d' | grep -v '^Errors while running' || true)
  # The first lines each failed test printed, after its status line.
  while IFS= read -r line; do FAILURES+=("    $line"); done < <(awk '
    / Test +#[0-9]+: .*\*\*\*/ && !/\*\*\*Skipped/ { n = 60; print; next }
    / Test +#[0-9]+: |^ +Start +[0-9]+: / { n = 0 }
    n > 0 { print; n-- }' "$log" || true)
  return 1
}

status=0
echo "== tests: $ROOT/build"
run_tree "$ROOT/build" || status=1
if [ "${QZ_SKIP_ASAN:-0}" != "1" ]; then
  echo "== tests under ASan+UBSan: $ROOT/build-asan"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:suppressions=$ROOT/scripts/asan.supp" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_tree "$ROOT/build-asan" -DQZ_ASAN=ON -DCMAKE_BUILD_TYPE=Debug || status=1
fi
if [ "${QZ_SKIP_TSAN:-0}" != "1" ]; then
  echo "== tests under TSan: $ROOT/build-tsan"
  TSAN_OPTIONS="halt_on_error=1" EXCLUDE_LABEL=no_tsan \
    run_tree "$ROOT/build-tsan" -DQZ_TSAN=ON || status=1
fi
# The fuzz targets, for a fixed number of runs, with the sanitizer tree.
if [ "${QZ_SKIP_ASAN:-0}" != "1" ] && [ "${QZ_SKIP_FUZZ:-0}" != "1" ]; then
  echo "== fuzz targets: $ROOT/build-fuzz"
  "$ROOT/scripts/fuzz.sh" || { status=1; FAILURES+=("fuzz targets (see above)"); }
fi
if [ "$status" != 0 ]; then
  echo "== failed:"
  printf '  %s\n' "${FAILURES[@]}"
fi
exit $status
