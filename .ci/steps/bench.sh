#!/usr/bin/env bash
# Smoke test of the bench tool: build it and run every column once in each
# scope (session, phase) at the benchmark's own 50,000 records.  Checks
# correctness only (both sums, the empty store at the end); no timing is
# judged.  Quiet unless it fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BENCH_BUILD_DIR:-build/bench}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
       cmake --build "$build" -j2 --target engine_bench; } >"$log" 2>&1; then
  cat "$log"
  echo "bench: build of engine_bench failed" >&2
  exit 1
fi
columns=$("$build/bin/engine_bench" --list)
for column in vtl sqlite lmdb leveldb rocksdb tkrzw memory; do
  case ",$columns," in
    *,"$column",*) ;;
    *) echo "bench: engine_bench was built without the $column column ($columns)" >&2; exit 1 ;;
  esac
done
if ! "$build/bin/engine_bench" --records=50000 --scope=session,phase --benchmark_repetitions=1 \
     --benchmark_format=json >"$log" 2>&1; then
  cat "$log"
  echo "bench: engine_bench failed at N = 50,000" >&2
  exit 1
fi
# Every column in both scopes must have reported a run.
runs=$(grep -c '"run_name": "[a-z_]*/\(session\|phase\)/50000/' "$log" || true)
expected=$(($(tr ',' '\n' <<<"$columns" | wc -l) * 2))
if [ "$runs" -ne "$expected" ]; then
  cat "$log"
  echo "bench: $runs runs reported, expected $expected (every column in both scopes)" >&2
  exit 1
fi
echo "bench: every column ($columns) verified in both scopes at N = 50,000"

# The published run's chain (run.sh, one process per run, the tables and the
# chart) at its quick size, into a scratch folder: bench/results is untouched.
out=$(mktemp -d)
trap 'rm -f "$log"; rm -rf "$out"' EXIT
if ! bench/run.sh --quick -b "$build" -o "$out/results" >"$log" 2>&1; then
  cat "$log"
  echo "bench: bench/run.sh --quick failed" >&2
  exit 1
fi
for file in chart.png table.md targets.md; do
  [ -s "$out/results/$file" ] || { cat "$log"; echo "bench: run.sh --quick wrote no $file" >&2; exit 1; }
done
# The machine line names the CPUs this run had, not only the machine's.
grep -q "^Machine: .*, the run on $(nproc) of them" "$out/results/table.md" || {
  grep '^Machine:' "$out/results/table.md"
  echo "bench: table.md's machine line does not name the run's $(nproc) CPUs" >&2
  exit 1
}
echo "bench: bench/run.sh --quick drew the chart and the tables"
