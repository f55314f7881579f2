#!/usr/bin/env bash
# Builds the three libFuzzer targets with clang (the fuzz preset's settings,
# in build/fuzz unless VTL_FUZZ_BUILD names another folder) and runs each
# for a bounded time (VTL_FUZZ_SECONDS, 60 by default) from its checked-in
# corpus, printing its executions.  New inputs go to a scratch folder; a
# crashing input is kept in <build>/artifacts and the step fails, as it
# does when a target executed no input at all.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${VTL_FUZZ_SECONDS:-60}
targets=(dictionary database_file api_sequence)

build=${VTL_FUZZ_BUILD:-build/fuzz}

if [ "$build" = build/fuzz ]; then
  cmake --preset fuzz >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DVTL_FUZZ=ON -DVTL_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts=$build/artifacts
mkdir -p "$artifacts"
total=0
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  if ! "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
      "$work/$target" "tests/fuzz/corpus/$target" >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    echo "fuzz_$target failed; the input is in $artifacts"
    exit 1
  fi
  # A fuzzer that ran no input (no final statistics, or none executed)
  # tested nothing, whatever its exit status says.
  runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$work/$target.log")
  if ! [[ "$runs" =~ ^[0-9]+$ ]] || [ "$runs" -eq 0 ]; then
    tail -n 60 "$work/$target.log"
    echo "fuzz_$target ran no input (executions: '${runs}')" >&2
    exit 1
  fi
  echo "fuzz_$target: $runs executions in ${seconds} s"
  total=$((total + runs))
done
echo "fuzz: $total executions in all"
