#!/usr/bin/env bash
# The test suite under valgrind's memcheck: a Debug build of its own, every
# test run by ctest -T memcheck, and any memory error or definite leak
# fails the test that made it (valgrind's exit status).  The tests
# labelled heavy (the fault and crash loops over 50,000 records, and the
# kill test, whose children valgrind does not follow) are left out: under
# valgrind they would take hours; they run in the plain and sanitizer
# builds.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/valgrind

mkdir -p "$build"
# GoogleTest prints a test parameter without a printer of its own byte by
# byte, padding included: valgrind sees those bytes as uninitialised.
cat >"$build/valgrind.supp" <<'SUPP'
{
   googletest_prints_the_padding_of_a_parameter
   Memcheck:Cond
   ...
   fun:*PrintBytesInObjectTo*
}
{
   googletest_prints_the_padding_of_a_parameter_value
   Memcheck:Value8
   ...
   fun:*PrintBytesInObjectTo*
}
SUPP

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVTL_BUILD_BENCH=OFF \
  -DMEMORYCHECK_COMMAND="$(command -v valgrind)" \
  "-DMEMORYCHECK_SUPPRESSIONS_FILE=$PWD/$build/valgrind.supp" \
  "-DMEMORYCHECK_COMMAND_OPTIONS=--error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite --track-fds=no --num-callers=30" \
  >/dev/null
cmake --build "$build" -j2
# ctest writes no JUnit report in memcheck mode: its output is the report
# that the skipped tests are checked in.
(cd "$build" && ctest -T memcheck -LE heavy -j2 --timeout 1200 --output-on-failure) |
  tee "$build/memcheck.log"
.ci/check_skips.sh valgrind "$build/memcheck.log"
