#!/usr/bin/env bash
# Runs engine_bench with one column, one scope and one record count per
# process, so that each peak resident memory belongs to one run, then draws
# the chart and the tables from the JSON.
#
#   bench/run.sh [--quick] [--publish] [-b BUILD_DIR] [-o OUT_DIR]
#                [-n COUNT[:ROUNDS][,COUNT[:ROUNDS]...]] [-e ENGINE[,ENGINE...]]
#                [-s session,phase] [-r REPETITIONS] [-R ROUNDS] [-m MAX_SECONDS]
#                [-S COUNT[:ROUNDS][,COUNT[:ROUNDS]...]]
#
# Where the results go: by default to BUILD_DIR/results, a scratch folder;
# --publish writes bench/results, the tables and chart the repository keeps,
# and the tables into bench/README.md between its markers; -o names any
# other folder.  Whichever it is, the run builds its results in
# a new folder beside it (NAME.new-PID) and replaces the old folder with it
# only when every run has finished and the chart and tables are drawn, so a
# run that fails or is stopped leaves the old results as they were (and its
# own partial JSON in NAME.new-PID, which bench/chart.py can still draw).
# Files of the old folder that a run does not write (profile.md) are kept.
#
# --quick: 50,000 records, 3 rounds, a check of the whole chain in seconds
# (not for publishing).  The record counts otherwise run one after the other
# (default 50000,1000000,10000000), each for ROUNDS rounds (default 3) unless
# COUNT:ROUNDS says otherwise.  A round runs every column in every scope
# once, REPETITIONS times in one process (default 1); the figures are medians
# over all rounds, so that a change in the machine's load falls on every
# column alike.  Progress goes to standard error: the round, the column, the
# scope, N and an estimate of the time left.
#
# -m caps the slow runs: after its third round, a column and scope whose last
# run at this count took longer than MAX_SECONDS is not run again at this
# count (its figures are then medians of fewer runs; the table says how
# many).  Without -m every column runs every round.
#
# -S adds the scale case after the rest: VTL alone in the session scope
# (engine_bench --scale), one process per count and round, e.g.
# -S 1000000:3,100000000 (one round unless COUNT:ROUNDS says otherwise).
# Its JSON goes to scale-json/ and its table to scale.md, which the targets
# read (memory and the add's cost per record from 1M to the largest count).
#
# The run asks for a higher priority (nice -5) and goes on at the normal one
# where that is not allowed.  The tool is BUILD_DIR/bin/engine_bench (default
# build/bench).  Without -b, a missing build/bench takes build/release's
# engine_bench where that one is built, and otherwise is built first:
#   cmake --preset bench && cmake --build --preset bench --target engine_bench
# (the run says which it does).  With -b the folder must hold the tool.
# The tables name the CPUs the run was allowed (taskset, cgroups).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# Only a privileged user may lower the niceness; the others run as they are.
if [ -z "${BENCH_RUN_RENICED:-}" ]; then
  export BENCH_RUN_RENICED=1
  if [ "$(nice -n -5 nice 2>/dev/null || echo x)" = "$(($(nice) - 5))" ]; then
    exec nice -n -5 "$0" "$@"
  fi
fi

root=$(cd "$here/.." && pwd)
build="$root/build/bench"
build_given=""
out=""
publish=""
quick=""
records="50000,1000000,10000000"
engines=""
scopes="session,phase"
repetitions=1
rounds=3
max_seconds=""
scale_counts=""
# Rounds that every column runs, whatever -m says.
MIN_ROUNDS=3
usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2; }

# The long options first; getopts takes the rest.
args=()
for arg in "$@"; do
  case "$arg" in
    --publish) publish=1 ;;
    --quick) quick=1 ;;
    --help) usage ;;
    --*) echo "run.sh: unknown option $arg" >&2; usage ;;
    *) args+=("$arg") ;;
  esac
done
set -- ${args[@]+"${args[@]}"}
while getopts "b:o:n:e:s:r:R:m:S:" opt; do
  case "$opt" in
    b) build=$OPTARG; build_given=1 ;;
    o) out=$OPTARG ;;
    n) records=$OPTARG ;;
    e) engines=$OPTARG ;;
    s) scopes=$OPTARG ;;
    r) repetitions=$OPTARG ;;
    R) rounds=$OPTARG ;;
    m) max_seconds=$OPTARG ;;
    S) scale_counts=$OPTARG ;;
    *) usage ;;
  esac
done
if [ -n "$quick" ]; then
  [ -z "$publish" ] || { echo "run.sh: a --quick run is not published" >&2; exit 2; }
  records=50000
  rounds=3
fi
if [ -n "$publish" ]; then
  [ -z "$out" ] || { echo "run.sh: --publish writes bench/results; leave out -o" >&2; exit 2; }
  out="$here/results"
fi
[ -n "$out" ] || out="$build/results"
tool="$build/bin/engine_bench"
if [ ! -x "$tool" ] && [ -z "$build_given" ]; then
  if [ -x "$root/build/release/bin/engine_bench" ]; then
    build="$root/build/release"
    tool="$build/bin/engine_bench"
    echo "run.sh: no build/bench; running build/release's engine_bench" >&2
  else
    echo "run.sh: no engine_bench built; building it in build/bench:" \
      "cmake --preset bench && cmake --build --preset bench --target engine_bench" >&2
    log=$(mktemp)
    (cd "$root" && cmake --preset bench >"$log" 2>&1 &&
      cmake --build --preset bench --target engine_bench >>"$log" 2>&1) || {
      cat "$log" >&2
      rm -f "$log"
      echo "run.sh: the build failed (its log above)" >&2
      exit 1
    }
    rm -f "$log"
    if [ ! -x "$tool" ]; then
      echo "run.sh: the bench preset built no engine_bench: it needs Google Benchmark and" \
        "every peer (bench/README.md lists the packages)" >&2
      exit 1
    fi
  fi
fi
[ -x "$tool" ] || { echo "run.sh: no $tool; build engine_bench there, or leave out -b" >&2; exit 1; }
echo "run.sh: $tool" >&2
# The CPUs this run may use, which taskset or a cgroup may make fewer than
# the machine's.
cpus_allowed=$(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status 2>/dev/null || true)
cpus_count=$(nproc 2>/dev/null || echo "?")
[ -n "$engines" ] || engines=$("$tool" --list)

# The plan: one line "count rounds" per record count, in the order given.
plan=()
for item in ${records//,/ }; do
  count=${item%%:*}
  n_rounds=$rounds
  [ "$item" = "$count" ] || n_rounds=${item#*:}
  plan+=("$count $n_rounds")
done

# The new results grow beside the old ones and replace them at the end.
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
new="$out.new-$$"
rm -rf "$new"
mkdir -p "$new/json"
[ -z "$scale_counts" ] || mkdir -p "$new/scale-json"
finished=""
keep_partial() {
  [ -n "$finished" ] ||
    echo "run.sh: stopped; $out is unchanged, this run's JSON is in $new/json" >&2
}
trap keep_partial EXIT

declare -A ms_of   # "engine scope count" -> milliseconds of its last run
now_ms() { date +%s%3N; }

# True when -m drops this column and scope from this round of this count.
capped() {
  local engine=$1 scope=$2 count=$3 round=$4
  [ -n "$max_seconds" ] && ((round > MIN_ROUNDS)) || return 1
  local last=${ms_of["$engine $scope $count"]:-0}
  ((last > max_seconds * 1000))
}

# Milliseconds that one run of this column, scope and count should take:
# its own last run; else its run at the largest smaller count, scaled by the
# record count; else its other scope at this count; else the mean of the
# runs done so far at this count or, scaled, at a smaller one.  Prints the
# milliseconds and "own" or "other" (the guess is another column's), or
# nothing before the first run has ended.
guess_ms() {
  local engine=$1 scope=$2 count=$3 key e s c
  local known=${ms_of["$engine $scope $count"]:-}
  if [ -n "$known" ]; then
    echo "$known own"
    return
  fi
  local base="" base_count=0 other="" sum=0 runs=0
  for key in "${!ms_of[@]}"; do
    read -r e s c <<<"$key"
    if [ "$e $s" = "$engine $scope" ] && ((c < count && c > base_count)); then
      base=${ms_of[$key]}
      base_count=$c
    fi
    [ "$e $c" != "$engine $count" ] || other=${ms_of[$key]}
    ((c > count)) || { sum=$((sum + ${ms_of[$key]} * count / c)); runs=$((runs + 1)); }
  done
  if [ -n "$base" ]; then
    echo "$((base * count / base_count)) own"
  elif [ -n "$other" ]; then
    echo "$other own"
  elif ((runs > 0)); then
    echo "$((sum / runs)) other"
  fi
}

# The time that the runs after the first `done_runs` should take, or an
# empty line before the first run has ended.
estimate_left() {
  local done_runs=$1 total=0 position=0 rough=""
  declare -A guess=()
  for line in "${plan[@]}"; do
    read -r count n_rounds <<<"$line"
    for round in $(seq 1 "$n_rounds"); do
      for engine in ${engines//,/ }; do
        for scope in ${scopes//,/ }; do
          position=$((position + 1))
          ((position > done_runs)) || continue
          ! capped "$engine" "$scope" "$count" "$round" || continue
          local key="$engine $scope $count"
          [ -n "${guess[$key]:-}" ] || guess[$key]=$(guess_ms "$engine" "$scope" "$count")
          [ -n "${guess[$key]}" ] || { echo ""; return; }
          [ "${guess[$key]#* }" = own ] || rough=1
          total=$((total + ${guess[$key]% *}))
        done
      done
    done
  done
  printf '%dm%02ds%s\n' $((total / 60000)) $((total / 1000 % 60)) "${rough:+ (rough)}"
}

{
  echo "command: bench/run.sh ${*}${quick:+ --quick}${publish:+ --publish}"
  echo "niceness: $(nice)"
  echo "cpus: $cpus_count (${cpus_allowed:-unknown}) of $(nproc --all 2>/dev/null || echo "?")"
  echo "started: $(date -u +%Y-%m-%dT%H:%M:%SZ), load average $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$new/run.txt"
started=$(now_ms)
done_runs=0
for line in "${plan[@]}"; do
  read -r count n_rounds <<<"$line"
  echo "N = $count: from $(date -u +%H:%M:%S), load average $(cut -d' ' -f1-3 /proc/loadavg)" \
    >>"$new/run.txt"
  for round in $(seq 1 "$n_rounds"); do
    for engine in ${engines//,/ }; do
      for scope in ${scopes//,/ }; do
        done_runs=$((done_runs + 1))
        if capped "$engine" "$scope" "$count" "$round"; then
          printf 'run.sh: N = %s, round %d of %d, %s, %s scope: skipped (last run over %ss)\n' \
            "$count" "$round" "$n_rounds" "$engine" "$scope" "$max_seconds" >&2
          continue
        fi
        left=$(estimate_left "$((done_runs - 1))")
        if [ -n "$left" ]; then
          left="about $left left"
        else
          left="time left known after this run"
        fi
        printf 'run.sh: N = %s, round %d of %d, %s, %s scope; %s\n' \
          "$count" "$round" "$n_rounds" "$engine" "$scope" "$left" >&2
        start=$(now_ms)
        if ! "$tool" --engine="$engine" --scope="$scope" --records="$count" \
             --benchmark_repetitions="$repetitions" \
             --benchmark_out="$new/json/$engine-$scope-$count-$round.json" \
             --benchmark_out_format=json >"$new/last.log" 2>&1; then
          cat "$new/last.log" >&2
          echo "run.sh: $engine, $scope scope, N = $count failed" >&2
          exit 1
        fi
        ms_of["$engine $scope $count"]=$(($(now_ms) - start))
      done
    done
  done
done

# The scale case: the rounds interleave the counts, smallest first.
if [ -n "$scale_counts" ]; then
  scale_plan=()
  most_rounds=1
  for item in ${scale_counts//,/ }; do
    count=${item%%:*}
    n_rounds=1
    [ "$item" = "$count" ] || n_rounds=${item#*:}
    ((n_rounds > most_rounds)) && most_rounds=$n_rounds
    scale_plan+=("$count $n_rounds")
  done
  echo "scale case: from $(date -u +%H:%M:%S), load average $(cut -d' ' -f1-3 /proc/loadavg)" \
    >>"$new/run.txt"
  for round in $(seq 1 "$most_rounds"); do
    for line in "${scale_plan[@]}"; do
      read -r count n_rounds <<<"$line"
      ((round <= n_rounds)) || continue
      printf 'run.sh: scale case, N = %s, round %d of %d\n' "$count" "$round" "$n_rounds" >&2
      start=$(now_ms)
      if ! "$tool" --scale --records="$count" --benchmark_repetitions="$repetitions" \
           --benchmark_out="$new/scale-json/vtl-scale-$count-$round.json" \
           --benchmark_out_format=json >"$new/last.log" 2>&1; then
        cat "$new/last.log" >&2
        echo "run.sh: scale case, N = $count failed" >&2
        exit 1
      fi
      echo "scale case, N = $count, round $round: $(($(now_ms) - start)) ms" >>"$new/run.txt"
    done
  done
fi
rm -f "$new/last.log"
scale_args=()
[ -z "$scale_counts" ] || scale_args=(--scale-table "$new/scale.md" --scale-dir "$new/scale-json")
python3 "$here/chart.py" --png "$new/chart.png" --table "$new/table.md" \
  --cpus "$cpus_count${cpus_allowed:+:$cpus_allowed}" \
  --targets "$new/targets.md" ${scale_args[@]+"${scale_args[@]}"} "$new"/json/*.json
elapsed=$((($(now_ms) - started) / 1000))
echo "finished: $(date -u +%Y-%m-%dT%H:%M:%SZ), load average $(cut -d' ' -f1-3 /proc/loadavg)," \
  "$((elapsed / 60))m$((elapsed % 60))s" >>"$new/run.txt"

# The swap: keep what the run does not write, then put the new folder in
# the old one's place.
if [ -d "$out" ]; then
  for file in "$out"/*; do
    [ -e "$file" ] && [ ! -e "$new/$(basename "$file")" ] && cp -a "$file" "$new/"
  done
  mv "$out" "$out.old-$$"
fi
mv "$new" "$out"
rm -rf "$out.old-$$"
finished=1

# A published run's tables also go into bench/README.md, between its
# markers, so that the README never shows an older run's.
if [ -n "$publish" ]; then
  python3 - "$here/README.md" "$out/table.md" <<'SPLICE'
import sys
readme_path, table_path = sys.argv[1], sys.argv[2]
readme = open(readme_path).read()
begin = readme.index("<!-- The tables of results/table.md")
begin = readme.index("\n", begin) + 1
end = readme.index("<!-- End of the tables. -->")
table = open(table_path).read().rstrip("\n") + "\n"
open(readme_path, "w").write(readme[:begin] + table + readme[end:])
SPLICE
fi
echo "run.sh: wrote $out (chart.png, table.md, targets.md, json/) in" \
  "$((elapsed / 60))m$((elapsed % 60))s" >&2
