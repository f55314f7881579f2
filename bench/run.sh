#!/usr/bin/env bash
# Runs engine_bench with one column and one record count per process, so that
# each peak resident memory belongs to one run, then draws the chart and the
# table from the JSON.
#
#   bench/run.sh [-b BUILD_DIR] [-o OUT_DIR] [-n 50000,1000000,10000000]
#                [-e vtl,sqlite,lmdb,memory] [-r REPETITIONS]
#
# Builds nothing: configure and build first, e.g.
#   cmake --preset bench && cmake --build --preset bench --target engine_bench
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build/bench"
out="$here/results"
records="50000,1000000,10000000"
engines=""
repetitions=5
while getopts "b:o:n:e:r:" opt; do
  case "$opt" in
    b) build=$OPTARG ;;
    o) out=$OPTARG ;;
    n) records=$OPTARG ;;
    e) engines=$OPTARG ;;
    r) repetitions=$OPTARG ;;
    *) sed -n '2,10p' "$0" >&2; exit 2 ;;
  esac
done
tool="$build/bin/engine_bench"
[ -x "$tool" ] || { echo "run.sh: no $tool; build engine_bench first" >&2; exit 1; }
[ -n "$engines" ] || engines=$("$tool" --list)

mkdir -p "$out/json"
rm -f "$out"/json/*.json
for engine in ${engines//,/ }; do
  for n in ${records//,/ }; do
    echo "== $engine, N = $n" >&2
    "$tool" --engine="$engine" --records="$n" --benchmark_repetitions="$repetitions" \
      --benchmark_counters_tabular=true \
      --benchmark_out="$out/json/$engine-$n.json" --benchmark_out_format=json >&2
  done
done
python3 "$here/chart.py" --png "$out/chart.png" --table "$out/table.md" \
  --targets "$out/targets.md" "$out"/json/*.json
echo "run.sh: wrote $out/chart.png, $out/table.md and $out/targets.md" >&2
