#!/usr/bin/env bash
# Smoke test of bench/compare.sh: its statistics checked against counting by
# hand (bench/compare_report_test.py), then the bench build compared with
# itself at a small N and the report's shape checked: every cell (column, N,
# scope, figure) present once in the text and the markdown tables, and every
# figure in it a number.  No figure is judged.  Quiet unless it fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BENCH_BUILD_DIR:-build/bench}
log=$(mktemp)
out=$(mktemp -d)
trap 'rm -f "$log"; rm -rf "$out"' EXIT

# The statistics against counting by hand, first: they need no build.
if ! python3 bench/compare_report_test.py >"$log" 2>&1; then
  cat "$log"
  echo "bench compare: the statistics' checks failed" >&2
  exit 1
fi
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
       cmake --build "$build" -j2 --target engine_bench; } >"$log" 2>&1; then
  cat "$log"
  echo "bench compare: build of engine_bench failed" >&2
  exit 1
fi
# Any CPU will do here; the run is not timed for its figures.
cpu=$(taskset -cp $$ | sed 's/.*: //; s/[-,].*//')
if ! bench/compare.sh -e vtl,memory -s session,phase -n 2000,5000 -R 5 -c "$cpu" \
     -o "$out" "$build" "$build" >"$log" 2>&1; then
  cat "$log"
  echo "bench compare: bench/compare.sh failed" >&2
  exit 1
fi
if ! python3 - "$out" >"$log" 2>&1 <<'CHECK'; then
import sys

out = sys.argv[1]
figures = ["add", "scan", "update", "rescan", "delete", "open to close"]
wanted = [(column, f"{n:,}", scope, figure) for column in ("vtl", "memory")
          for n in (2000, 5000) for scope in ("session", "phase") for figure in figures]


def check_row(cells, where):
    # A median, B median, B/A, the interval, p; the mark is empty or a word.
    a, b, ratio, interval, p, mark = cells[4:10]
    for value in (a, b, ratio, p):
        float(value)
    low, to, high = interval.split(" ")
    assert to == "to" and float(low) <= float(high), f"{where}: interval '{interval}'"
    assert mark in ("", "B faster", "B slower", "**B faster**", "**B slower**"), where


def rows_of(path, markdown):
    rows = {}
    for line in open(path):
        if markdown:
            if not line.startswith("| ") or line.startswith("| column"):
                continue
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
        else:
            parts = line.rstrip("\n").split("  ")
            cells = [c.strip() for c in parts if c.strip()]
            if len(cells) < 9 or cells[0] not in ("vtl", "memory"):
                continue
            cells += [""] * (10 - len(cells))
        key = tuple(cells[:4])
        assert key not in rows, f"{path}: {key} twice"
        check_row(cells, f"{path}: {key}")
        rows[key] = cells
    return rows


for name, markdown in (("compare.txt", False), ("compare.md", True)):
    rows = rows_of(f"{out}/{name}", markdown)
    missing = [key for key in wanted if key not in rows]
    assert not missing, f"{name}: cells missing: {missing}"
    assert len(rows) == len(wanted), f"{name}: {len(rows)} cells, expected {len(wanted)}"
header = open(f"{out}/compare.md").read()
for field in ("command:", "A commit:", "B commit:", "A compiler:", "B compiler:", "CPUs:",
              "started:", "finished:"):
    assert f"- {field}" in header, f"compare.md: no '{field}' line"
print(f"{len(wanted)} cells in both tables")
CHECK
  cat "$log"
  echo "bench compare: the report's shape is wrong" >&2
  exit 1
fi
echo "bench compare: $(cat "$log") (vtl and memory, 2,000 and 5,000 records, both scopes)"
