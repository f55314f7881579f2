#!/usr/bin/env bash
# Profiles one column of engine_bench: callgrind (instructions per function,
# the whole workload) and perf stat (cycles, instructions, cache misses,
# page faults), both on one run of the workload.
#
#   bench/profile.sh [-b BUILD_DIR] [-e vtl] [-s session|phase] [-n 50000] [-o OUT_DIR]
#
# Read the callgrind output with: callgrind_annotate OUT_DIR/callgrind.out
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build/bench"
engine=vtl
scope=session
records=50000
out=$(mktemp -d)
while getopts "b:e:s:n:o:" opt; do
  case "$opt" in
    b) build=$OPTARG ;;
    e) engine=$OPTARG ;;
    s) scope=$OPTARG ;;
    n) records=$OPTARG ;;
    o) out=$OPTARG ;;
    *) sed -n '2,9p' "$0" >&2; exit 2 ;;
  esac
done
mkdir -p "$out"
tool=("$build/bin/engine_bench" --engine="$engine" --scope="$scope" --records="$records"
      --benchmark_repetitions=1)

valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" "${tool[@]}" \
  >"$out/callgrind.log" 2>&1
callgrind_annotate --inclusive=no "$out/callgrind.out" >"$out/self.txt" 2>/dev/null
callgrind_annotate --inclusive=yes "$out/callgrind.out" >"$out/inclusive.txt" 2>/dev/null
echo "== callgrind, self cost (top)"
grep -E '^ *[0-9,]+ \(' "$out/self.txt" | head -25

if perf stat -e task-clock true >/dev/null 2>&1; then
  echo "== perf stat"
  perf stat -e task-clock,cycles,instructions,cache-misses,page-faults,context-switches \
    "${tool[@]}" 2>&1 >/dev/null | sed -n '/Performance counter/,$p' || true
else
  echo "perf stat is not available here"
fi
echo "profile.sh: output in $out"
