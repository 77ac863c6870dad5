#!/usr/bin/env bash
# Builds the libFuzzer targets in a clang tree (instrumented for coverage,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each one for a
# fixed number of runs with a fixed seed, starting from its seed corpus.
# Exits non-zero when a run finds a crash, a leak or a sanitizer report.
#   QZ_FUZZ_RUNS   runs per target (default 30000)
#   QZ_JOBS        build parallelism
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${QZ_FUZZ_BUILD:-$ROOT/build-fuzz}"
RUNS="${QZ_FUZZ_RUNS:-30000}"
JOBS="${QZ_JOBS:-$(nproc)}"
FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

# target, then its seed corpus (relative to the source tree); a dictionary
# <target>.dict beside the corpus is used when present
TARGETS=(
  "deserialize_fuzzer std/par/deserialize_fuzzer_corpus"
  "xml_deserialize_fuzzer std/par/xml_deserialize_fuzzer_corpus"
  "catalogue_fuzzer soap/catalogue_fuzzer_corpus"
)

"$ROOT/scripts/setup-deps.sh"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQZ_FUZZ=ON -DQZ_TESTS=OFF -DQZ_BENCH=OFF -DQZ_WERROR=ON -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" >/dev/null
names=()
for entry in "${TARGETS[@]}"; do names+=("${entry%% *}"); done
cmake --build "$BUILD" -j "$JOBS" --target "${names[@]}"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
status=0
for entry in "${TARGETS[@]}"; do
  name="${entry%% *}"
  corpus="$ROOT/${entry#* }"
  binary="$(find "$BUILD" -type f -name "$name" -perm -u+x | head -n 1)"
  # New inputs go to a scratch copy, so the checked-in corpus stays as it is.
  mkdir -p "$WORK/$name/corpus" "$WORK/$name/root"
  cp "$corpus"/* "$WORK/$name/corpus/"
  dict=()
  if [ -f "$(dirname "$corpus")/$name.dict" ]; then dict=(-dict="$(dirname "$corpus")/$name.dict"); fi
  echo "== fuzz: $name ($RUNS runs)"
  if ! TERNAVO_PLATFORM_ROOT="$WORK/$name/root" \
      ASAN_OPTIONS="detect_leaks=1:suppressions=$ROOT/scripts/asan.supp" UBSAN_OPTIONS="print_stacktrace=1" \
      "$binary" "${dict[@]}" -runs="$RUNS" -seed=1 -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$WORK/$name/" "$WORK/$name/corpus" \
        >"$WORK/$name/log" 2>&1; then
    tail -n 60 "$WORK/$name/log"
    for crash in "$WORK/$name"/crash-* "$WORK/$name"/leak-* "$WORK/$name"/timeout-* "$WORK/$name"/oom-*; do
      [ -e "$crash" ] && echo "finding: $crash" && cp "$crash" "$BUILD/" && echo "kept as $BUILD/$(basename "$crash")"
    done
    status=1
  else
    grep -E "^stat::number_of_executed_units|^Done" "$WORK/$name/log" || true
  fi
done
exit $status
