#!/usr/bin/env bash
# Usage: check_skips.sh RUN REPORT
#
# Fails a test run that tested less than it says: a report of ctest with
# no test in it, or with a test that was skipped (GTEST_SKIP) or not run,
# unless
# .ci/skips.txt names that test for RUN (debug, asan, valgrind, tsan,
# coverage, ...) or for every run (*).  Each allowed skip is printed with
# its reason, so that none passes in silence.  REPORT is ctest's JUnit
# file (--output-junit, or a test preset's outputJUnitFile) or, where ctest
# writes none (ctest -T memcheck), what ctest printed.
set -euo pipefail
run=${1:?usage: check_skips.sh RUN REPORT}
report=${2:?usage: check_skips.sh RUN REPORT}
list=${VTL_SKIP_LIST:-$(dirname "$0")/skips.txt}

[ -s "$report" ] || { echo "check_skips: $run: no report of the tests at $report" >&2; exit 1; }
[ -f "$list" ] || { echo "check_skips: no allow-list at $list" >&2; exit 1; }

# A parameterised test's name carries the parameter after "  # ".
if grep -q '<testsuite' "$report"; then
  # One <testcase> line a test, its status "run", "fail", "notrun" or
  # "disabled".
  tests=$(grep -c '<testcase ' "$report" || true)
  mapfile -t skipped < <(grep '<testcase ' "$report" | grep -E 'status="(notrun|disabled)"' |
    sed -E 's/.*<testcase name="([^"]*)".*/\1/; s/  # .*//')
else
  # "N% tests passed, F tests failed out of T", then under "The following
  # tests did not run:" a line "  K - NAME (Skipped)" (or Disabled, ...) each.
  tests=$(sed -n -E 's/.* tests failed out of ([0-9]+)$/\1/p' "$report" | tail -n 1)
  mapfile -t skipped < <(awk '
    /^The following tests did not run:/ { listing = 1; next }
    listing && /^[[:space:]]+[0-9]+ - / {
      sub(/^[[:space:]]+[0-9]+ - /, ""); sub(/ \([^()]*\)$/, ""); sub(/  # .*/, ""); print; next }
    { listing = 0 }' "$report")
fi
[ "${tests:-0}" -gt 0 ] || { echo "check_skips: $run: the report holds no test" >&2; exit 1; }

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
