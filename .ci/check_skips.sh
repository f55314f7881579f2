#!/usr/bin/env bash
# Usage: check_skips.sh RUN JUNIT_FILE
#
# Fails a test run that tested less than it says: a JUnit report of ctest
# (--output-junit, or a test preset's outputJUnitFile) with no test in it,
# or with a test that was skipped (GTEST_SKIP) or not run, unless
# .ci/skips.txt names that test for RUN (debug, asan, valgrind, tsan,
# coverage, ...) or for every run (*).  Each allowed skip is printed with
# its reason, so that none passes in silence.
set -euo pipefail
run=${1:?usage: check_skips.sh RUN JUNIT_FILE}
junit=${2:?usage: check_skips.sh RUN JUNIT_FILE}
list=${VTL_SKIP_LIST:-$(dirname "$0")/skips.txt}

[ -s "$junit" ] || { echo "check_skips: $run: no JUnit report at $junit" >&2; exit 1; }
[ -f "$list" ] || { echo "check_skips: no allow-list at $list" >&2; exit 1; }
tests=$(grep -c '<testcase ' "$junit" || true)
[ "$tests" -gt 0 ] || { echo "check_skips: $run: the report holds no test" >&2; exit 1; }

# ctest writes one <testcase> line a test, its status "run", "fail",
# "notrun" or "disabled"; a parameterised test's name carries the
# parameter after "  # ".
mapfile -t skipped < <(grep '<testcase ' "$junit" | grep -E 'status="(notrun|disabled)"' |
  sed -E 's/.*<testcase name="([^"]*)".*/\1/; s/  # .*//')

# The entries for this run: pattern<TAB>reason.
allowed=$(awk -v run="$run" '
  /^[[:space:]]*(#|$)/ { next }
  $1 == run || $1 == "*" {
    pattern = $2
    reason = $0
    sub(/^[[:space:]]*[^[:space:]]+[[:space:]]+[^[:space:]]+[[:space:]]*/, "", reason)
    print pattern "\t" reason
  }' "$list")

bad=0
for name in "${skipped[@]}"; do
  reason=
  while IFS=$'\t' read -r pattern why; do
    [ -n "$pattern" ] || continue
    # shellcheck disable=SC2053 # the pattern is a glob on purpose
    if [[ "$name" == $pattern ]]; then
      reason=${why:-"(no reason given)"}
      break
    fi
  done <<<"$allowed"
  if [ -n "$reason" ]; then
    echo "check_skips: $run: skipped, as allowed: $name: $reason"
  else
    echo "check_skips: $run: skipped, and not in $(basename "$list") for $run: $name" >&2
    bad=1
  fi
done
if [ "$bad" -ne 0 ]; then
  echo "check_skips: $run: a skipped test tested nothing; make it run, or add it to" \
    "$list with the run and the reason" >&2
  exit 1
fi
echo "check_skips: $run: $tests tests, ${#skipped[@]} skipped as allowed"
