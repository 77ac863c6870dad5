#!/usr/bin/env bash
# Builds the benchmark tree (build-bench/, or the folder given), runs every
# benchmark program of bench/ once, each pair side by side in one process,
# and prints one table: path, ours, peer, ratio, goal, met or not.  The ratio
# is always our speed over the peer's (higher is better), except where the
# goal reads "<=", which compares times (lower is better).
# QZ_JOBS limits the build's parallelism; QZ_BENCH_FILTER passes a regular
# expression to every program's --benchmark_filter.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-bench}"
QZ_BUILD_TYPE="${QZ_BUILD_TYPE:-RelWithDebInfo}" "$ROOT/scripts/build.sh" "$BUILD" -DQZ_BENCH=ON -DQZ_TESTS=OFF

OUT="$BUILD/bench-results"
mkdir -p "$OUT"
FILTER="${QZ_BENCH_FILTER:-.}"
for exe in "$BUILD"/bench/*_benchmark; do
  [ -x "$exe" ] || continue
  name="$(basename "$exe")"
  echo "== $name" >&2
  if ! "$exe" --benchmark_filter="$FILTER" --benchmark_format=json \
      --benchmark_out="$OUT/$name.json" --benchmark_out_format=json >/dev/null; then
    echo "$name failed" >&2
    rm -f "$OUT/$name.json"
  fi
done

python3 - "$OUT" <<'EOF'
import glob, json, os, re, sys

runs = {}
for path in glob.glob(os.path.join(sys.argv[1], "*.json")):
    # A program none of whose benchmarks matches the filter leaves its
    # output empty.
    if os.path.getsize(path) == 0:
        continue
    with open(path) as f:
        for b in json.load(f).get("benchmarks", []):
            if b.get("run_type", "iteration") == "iteration" and not b.get("error_occurred"):
                runs[b["name"]] = b

SCALE = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

def ns(b):
    return b["real_time"] * SCALE[b.get("time_unit", "ns")]

def fmt_rate(r):
    for div, unit in ((1e9, "G/s"), (1e6, "M/s"), (1e3, "k/s")):
        if r >= div:
            return f"{r / div:.2f} {unit}"
    return f"{r:.0f} /s"

def fmt_ns(t):
    if t >= 1e6: return f"{t / 1e6:.2f} ms"
    if t >= 1e3: return f"{t / 1e3:.2f} us"
    return f"{t:.1f} ns"

def rate(name):
    b = runs.get(name)
    return None if b is None or "items_per_second" not in b else b["items_per_second"]

def time(name):
    b = runs.get(name)
    return None if b is None else ns(b)

rows = []

def by_rate(path, ours, peer, goal):
    o, p = rate(ours), rate(peer)
    rows.append((path, o and fmt_rate(o), p and fmt_rate(p), o and p and o / p, goal))

def by_time(path, ours, peer, goal, faster=True):
    # faster=True: ratio = peer time / our time; else our time / peer time.
    o, p = time(ours), time(peer)
    ratio = None
    if o and p:
        ratio = p / o if faster else o / p
    rows.append((path, o and fmt_ns(o), p and fmt_ns(p), ratio, goal))

by_rate("trace statement to a file, no flush", "BM_QzFile/flush:0", "BM_SpdlogBasicSt/flush:0", ">= 1.0")
by_rate("the same, 8 threads on one file", "BM_QzFileThreads/real_time/threads:8",
        "BM_SpdlogBasicMtThreads/real_time/threads:8", ">= 1.0")
by_time("the same, flush after every line", "BM_QzFile/flush:1", "BM_SpdlogBasicSt/flush:1", ">= 1.0")
by_time("dropped trace statement vs spdlog runtime-disabled", "BM_QzDropped", "BM_SpdlogDisabled", ">= 5.0")
d = time("BM_QzDropped")
rows.append(("dropped trace statement", d and fmt_ns(d), None, d, "<= 2.0 ns"))
by_rate("binary params read, 1,000-string table", "BM_Ours_Read<c_dwPlain>/0", "BM_Protobuf_Read/0", ">= 1.0")
by_rate("binary params read, mixed 3-level tree", "BM_Ours_Read<c_dwPlain>/1", "BM_Protobuf_Read/1", ">= 1.0")
s = runs.get("BM_StartUpSideBySide/iterations:400/manual_time")
if s is None:
    s = next((v for k, v in runs.items() if k.startswith("BM_StartUpSideBySide")), None)
rows.append(("notifier start to exit, no box",
             s and f"{s['notifier_us']:.0f} us", s and f"{s['minimal_c_us']:.0f} us (minimal C)",
             s and s["ratio"], "<= 2.0"))
by_time("CreateFileW + CloseHandle, share protocol", "BM_CreateFileOpenClose/exclusive:0",
        "BM_PlainOpenClose/rdwr:0", "<= 2.0", faster=False)
by_rate("strings pool acquire/release, 16 threads vs 1",
        "BM_AcquireRelease/real_time/threads:16", "BM_AcquireRelease/real_time/threads:1", ">= 6.0")
# Pairs added with other parts of the system: figures without a set goal.
by_time("CreateFileW + CloseHandle, read-write, exclusive", "BM_CreateFileOpenClose/exclusive:1",
        "BM_PlainOpenClose/rdwr:1", "-", faster=False)
by_time("lock-file cycle (open always, close, delete) vs plain", "BM_LockFileCycle",
        "BM_PlainLockFileCycle", "-")
by_time("registry store 32-bit load vs prepared SQLite query", "BM_RegistryStoreLoad32",
        "BM_SqlitePreparedPointQuery", "-")
by_time("file store 32-bit load vs open + read + close", "BM_FileStoreLoad32", "BM_OpenReadClose",
        "<= 3.0", faster=False)
by_time("wide text line reader vs std::getline", "BM_ReaderWideLines", "BM_IfstreamGetline",
        "<= 3.0", faster=False)
by_time("file semaphore enter/leave vs open + flock + unlink", "BM_SemaphoreEnterLeave",
        "BM_OpenFlockUnlinkClose", "-")
by_time("socket reporter vs raw socket send", "BM_ReportThroughSocketReporter/iterations:1000",
        "BM_RawSocketSend/iterations:1000", "-")
by_time("default reporter vs ReportEventW", "BM_ReportThroughDefaultReporter", "BM_RawReportEventW", "-")
by_time("random bytes vs RAND_bytes, 8 threads", "BM_RandBytes32_ModuleMethod/real_time/threads:8",
        "BM_RandBytes32_OpenSslMethod/real_time/threads:8", "-")
for i, what in ((0, "table"), (1, "tree"), (2, "third document")):
    if f"BM_OursXml_Read/{i}" in runs:
        by_rate(f"XML params read ({what}) vs pugixml", f"BM_OursXml_Read/{i}", f"BM_Pugixml_Parse/{i}", "-")
        by_rate(f"XML params read ({what}) vs libxml2", f"BM_OursXml_Read/{i}", f"BM_Libxml2_Parse/{i}", "-")
by_time("wide formatter vs swprintf", "BM_WFormatBuffer", "BM_GlibcSwprintf", "-")
by_time("narrow text line reader vs std::getline", "BM_ReaderNarrowLines", "BM_IfstreamGetline",
        "-")

def met(ratio, goal):
    if ratio is None: return "no figure"
    m = re.match(r"([<>]=) ([0-9.]+)", goal)
    if not m: return ""
    limit = float(m.group(2))
    return "met" if (ratio >= limit if m.group(1) == ">=" else ratio <= limit) else "NOT met"

table = [("path", "ours", "peer", "ratio", "goal", "met")]
for path, o, p, ratio, goal in rows:
    table.append((path, o or "-", p or "-", "-" if ratio is None else f"{ratio:.2f}", goal, met(ratio, goal)))
widths = [max(len(r[i]) for r in table) for i in range(6)]
for n, r in enumerate(table):
    print(" | ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
    if n == 0:
        print("-|-".join("-" * w for w in widths))
EOF
