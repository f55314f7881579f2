#!/usr/bin/env bash
# Profiles one column of engine_bench: callgrind (instructions per function,
# the whole workload) and perf stat (cycles, instructions, cache misses,
# page faults), both on one run of the workload (-r: that many runs).  With
# -p, perf record instead samples only the named phases (e.g. -p
# scan,rescan) and reports the time per function.
#
#   bench/profile.sh [-b BUILD_DIR] [-e vtl] [-s session|phase] [-n 50000] [-o OUT_DIR]
#                    [-p PHASE[,PHASE...]] [-r REPETITIONS]
#
# Read the callgrind output with: callgrind_annotate OUT_DIR/callgrind.out,
# the perf record output with: perf report -i OUT_DIR/perf.data
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build/bench"
engine=vtl
scope=session
records=50000
out=$(mktemp -d)
phases=""
repetitions=1
while getopts "b:e:s:n:o:p:r:" opt; do
  case "$opt" in
    b) build=$OPTARG ;;
    e) engine=$OPTARG ;;
    s) scope=$OPTARG ;;
    n) records=$OPTARG ;;
    o) out=$OPTARG ;;
    p) phases=$OPTARG ;;
    r) repetitions=$OPTARG ;;
    *) sed -n '2,12p' "$0" >&2; exit 2 ;;
  esac
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
tool=("$build/bin/engine_bench" --engine="$engine" --scope="$scope" --records="$records"
      --benchmark_repetitions="$repetitions")

if [ -n "$phases" ]; then
  # perf starts with its events off; the tool switches them on and off
  # around the named phases through the two fifos.
  rm -f "$out/perf.ctl" "$out/perf.ack"
  mkfifo "$out/perf.ctl" "$out/perf.ack"
  BENCH_PERF_CONTROL="$out/perf.ctl,$out/perf.ack" BENCH_PERF_PHASES="$phases" \
    perf record -e cpu-clock -F 20000 -D -1 --control "fifo:$out/perf.ctl,$out/perf.ack" \
      -o "$out/perf.data" -- "${tool[@]}" --benchmark_format=json >"$out/run.json" 2>"$out/perf.log"
  rm -f "$out/perf.ctl" "$out/perf.ack"
  echo "== perf record, $phases only, self time (top)"
  perf report -i "$out/perf.data" --no-children --sort dso,symbol --percent-limit 0.5 \
    --stdio 2>/dev/null | grep -v '^$' | head -40
  echo "profile.sh: output in $out"
  exit 0
fi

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
