#!/usr/bin/env bash
# The two-thread test under ThreadSanitizer: the engine and that test alone,
# built with clang -fsanitize=thread (preset tsan, in build/tsan), run
# through ctest.  Any report of a data race, a lock-order inversion or a
# thread leak stops the test and fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
log=$(mktemp)
trap 'rm -f "$log"' EXIT

if ! { cmake --preset tsan && cmake --build --preset tsan -j6; } >"$log" 2>&1; then
  cat "$log"
  echo "tsan: the build of two_threads_test failed" >&2
  exit 1
fi
ctest --preset tsan
.ci/check_skips.sh tsan build/tsan/junit.xml
