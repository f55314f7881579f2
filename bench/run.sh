#!/usr/bin/env bash
# Runs engine_bench with one column, one scope and one record count per
# process, so that each peak resident memory belongs to one run, then draws
# the chart and the tables from the JSON.
#
#   bench/run.sh [-b BUILD_DIR] [-o OUT_DIR] [-n COUNT[:ROUNDS][,COUNT[:ROUNDS]...]]
#                [-e ENGINE[,ENGINE...]] [-s session,phase] [-r REPETITIONS] [-R ROUNDS]
#                [-m MAX_SECONDS]
#
# The record counts run one after the other (default 50000,1000000,10000000),
# each for ROUNDS rounds (default 3) unless COUNT:ROUNDS says otherwise.  A
# round runs every column in every scope once, REPETITIONS times in one
# process (default 1); the figures are medians over all rounds, so that a
# change in the machine's load falls on every column alike.  Progress goes
# to standard error: the round, the column, the scope, N and an estimate of
# the time left (from the last run of the same column, scope and count, or
# scaled from a smaller count).  Each run's JSON is written when it ends, so
# an interrupted run can still be charted with bench/chart.py.
#
# -m caps the slow runs: after its third round, a column and scope whose last
# run at this count took longer than MAX_SECONDS is not run again at this
# count (its figures are then medians of fewer runs; the table says how
# many).  Without -m every column runs every round.
#
# Builds nothing: configure and build first, e.g.
#   cmake --preset bench && cmake --build --preset bench --target engine_bench
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build/bench"
out="$here/results"
records="50000,1000000,10000000"
engines=""
scopes="session,phase"
repetitions=1
rounds=3
max_seconds=""
# Rounds that every column runs, whatever -m says.
MIN_ROUNDS=3
while getopts "b:o:n:e:s:r:R:m:" opt; do
  case "$opt" in
    b) build=$OPTARG ;;
    o) out=$OPTARG ;;
    n) records=$OPTARG ;;
    e) engines=$OPTARG ;;
    s) scopes=$OPTARG ;;
    r) repetitions=$OPTARG ;;
    R) rounds=$OPTARG ;;
    m) max_seconds=$OPTARG ;;
    *) sed -n '2,27p' "$0" >&2; exit 2 ;;
  esac
done
tool="$build/bin/engine_bench"
[ -x "$tool" ] || { echo "run.sh: no $tool; build engine_bench first" >&2; exit 1; }
[ -n "$engines" ] || engines=$("$tool" --list)

# The plan: one line "count rounds" per record count, in the order given.
plan=()
for item in ${records//,/ }; do
  count=${item%%:*}
  n_rounds=$rounds
  [ "$item" = "$count" ] || n_rounds=${item#*:}
  plan+=("$count $n_rounds")
done

declare -A ms_of   # "engine scope count" -> milliseconds of its last run
now_ms() { date +%s%3N; }

# True when -m drops this column and scope from this round of this count.
capped() {
  local engine=$1 scope=$2 count=$3 round=$4
  [ -n "$max_seconds" ] && ((round > MIN_ROUNDS)) || return 1
  local last=${ms_of["$engine $scope $count"]:-0}
  ((last > max_seconds * 1000))
}

# Seconds that the runs not yet done should take; unknown runs are scaled by
# record count from the largest smaller count of the same engine and scope.
estimate_left() {
  local done_runs=$1 total=0 position=0
  for line in "${plan[@]}"; do
    read -r count n_rounds <<<"$line"
    for round in $(seq 1 "$n_rounds"); do
      for engine in ${engines//,/ }; do
        for scope in ${scopes//,/ }; do
          position=$((position + 1))
          ((position > done_runs)) || continue
          ! capped "$engine" "$scope" "$count" "$round" || continue
          local known=${ms_of["$engine $scope $count"]:-}
          if [ -z "$known" ]; then
            local base="" base_count=0 key
            for key in "${!ms_of[@]}"; do
              local c=${key##* }
              if [ "${key% *}" = "$engine $scope" ] && ((c < count && c > base_count)); then
                base=${ms_of[$key]}
                base_count=$c
              fi
            done
            [ -n "$base" ] || { echo "an unknown time (known after the first round)"; return; }
            known=$((base * count / base_count))
          fi
          total=$((total + known))
        done
      done
    done
  done
  printf '%dm%02ds\n' $((total / 60000)) $((total / 1000 % 60))
}

mkdir -p "$out/json"
rm -f "$out"/json/*.json
done_runs=0
for line in "${plan[@]}"; do
  read -r count n_rounds <<<"$line"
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
        printf 'run.sh: N = %s, round %d of %d, %s, %s scope; about %s left\n' \
          "$count" "$round" "$n_rounds" "$engine" "$scope" "$left" >&2
        start=$(now_ms)
        if ! "$tool" --engine="$engine" --scope="$scope" --records="$count" \
             --benchmark_repetitions="$repetitions" \
             --benchmark_out="$out/json/$engine-$scope-$count-$round.json" \
             --benchmark_out_format=json >"$out/json/last.log" 2>&1; then
          cat "$out/json/last.log" >&2
          echo "run.sh: $engine, $scope scope, N = $count failed" >&2
          exit 1
        fi
        ms_of["$engine $scope $count"]=$(($(now_ms) - start))
      done
    done
  done
done
rm -f "$out/json/last.log"
python3 "$here/chart.py" --png "$out/chart.png" --table "$out/table.md" \
  --targets "$out/targets.md" "$out"/json/*.json
echo "run.sh: wrote $out/chart.png, $out/table.md and $out/targets.md" >&2
