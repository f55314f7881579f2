#!/usr/bin/env bash
# Runs engine_bench with one column and one record count per process, so that
# each peak resident memory belongs to one run, then draws the chart and the
# table from the JSON.
#
#   bench/run.sh [-b BUILD_DIR] [-o OUT_DIR] [-n 50000,1000000,10000000]
#                [-e vtl,sqlite,lmdb,memory] [-r REPETITIONS] [-R ROUNDS]
#
# Each round runs every record count and every column once, REPETITIONS
# times in one process; the figures are medians over all rounds, so that a
# change in the machine's load falls on every column alike.
#
# Builds nothing: configure and build first, e.g.
#   cmake --preset bench && cmake --build --preset bench --target engine_bench
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build/bench"
out="$here/results"
records="50000,1000000,10000000"
engines=""
repetitions=3
rounds=3
while getopts "b:o:n:e:r:R:" opt; do
  case "$opt" in
    b) build=$OPTARG ;;
    o) out=$OPTARG ;;
    n) records=$OPTARG ;;
    e) engines=$OPTARG ;;
    r) repetitions=$OPTARG ;;
    R) rounds=$OPTARG ;;
    *) sed -n '2,14p' "$0" >&2; exit 2 ;;
  esac
done
tool="$build/bin/engine_bench"
[ -x "$tool" ] || { echo "run.sh: no $tool; build engine_bench first" >&2; exit 1; }
[ -n "$engines" ] || engines=$("$tool" --list)

mkdir -p "$out/json"
rm -f "$out"/json/*.json
for round in $(seq 1 "$rounds"); do
  for n in ${records//,/ }; do
    for engine in ${engines//,/ }; do
      echo "== round $round, $engine, N = $n" >&2
      "$tool" --engine="$engine" --records="$n" --benchmark_repetitions="$repetitions" \
        --benchmark_counters_tabular=true \
        --benchmark_out="$out/json/$engine-$n-$round.json" --benchmark_out_format=json >&2
    done
  done
done
python3 "$here/chart.py" --png "$out/chart.png" --table "$out/table.md" \
  --targets "$out/targets.md" "$out"/json/*.json
echo "run.sh: wrote $out/chart.png, $out/table.md and $out/targets.md" >&2
