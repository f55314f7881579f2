#!/usr/bin/env bash
# The Win32 build: cross-compiles with mingw-w64 (preset win32), runs every
# test under wine through ctest, then runs the whole benchmark under wine
# and checks its output.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
started=$SECONDS
export DEBIAN_FRONTEND=noninteractive

. "$root/.ci/win32_tools.sh"
install_win32_tools

scratch=$(mktemp -d)
finish() {
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
  echo "win32: the step took $((SECONDS - started)) s"
}
trap finish EXIT
# The wine prefix is the build folder's own, the one its tests run in.
start_wine_prefix "$root/build/win32"

cmake --workflow --preset win32

# The two-thread test, alone.  Started by ctest among the others, its
# process has twice stayed blocked on the wine server before its first
# instruction of work (no CPU time at all), where alone it passes in a
# fraction of a second; so the preset leaves it out and it runs here by
# itself.  A run that does not finish is a failure.  Only a run that never
# began (GoogleTest printed nothing) is taken for wine's start and tried
# once more, on a fresh server, saying so; a run that began and hung, or a
# second run that does not finish, fails the step.
run_two_threads() {
  (cd "$scratch" && timeout -k 10 60 wine "$root/build/win32/bin/two_threads_test.exe" \
     </dev/null >two_threads.log 2>&1)
}
threads_status=0
run_two_threads || threads_status=$?
if [ "$threads_status" -eq 124 ] || [ "$threads_status" -eq 137 ]; then
  if grep -q '^\[==========\] Running' "$scratch/two_threads.log"; then
    cat "$scratch/two_threads.log"
    echo "win32: two_threads_test.exe began and did not finish within 60 s: a hang" >&2
    exit 1
  fi
  echo "win32: two_threads_test.exe never began within 60 s (wine's start);" \
    "trying it once more on a fresh wine server"
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p
  threads_status=0
  run_two_threads || threads_status=$?
  if [ "$threads_status" -eq 124 ] || [ "$threads_status" -eq 137 ]; then
    cat "$scratch/two_threads.log"
    echo "win32: two_threads_test.exe did not finish within 60 s the second time either" >&2
    exit 1
  fi
  threads_start=" on its second start"
fi
if [ "$threads_status" -ne 0 ]; then
  cat "$scratch/two_threads.log"
  echo "win32: two_threads_test.exe failed with exit status $threads_status" >&2
  exit 1
fi
echo "win32: two_threads_test.exe passed under wine${threads_start-}"

# The whole benchmark, as a user runs it: lumo71.exe beside its two DLLs,
# in a folder of its own, with no input.
bin=$root/build/win32/bin
run=$scratch/run
mkdir -p "$run"
status=0
(cd "$run" && wine "$bin/lumo71.exe" </dev/null >stdout 2>stderr) || status=$?
echo "lumo71.exe under wine: exit status $status"
cat "$run/stdout"
echo
cat "$run/stderr" >&2

fail() {
  echo "win32: $*" >&2
  exit 1
}
[ "$status" -eq 0 ] || fail "exit status $status, expected 0"
[ ! -s "$run/stderr" ] || fail "unexpected output on standard error"
[ -f "$run/lumo71_db.d0" ] || fail "no lumo71_db.d0 left behind"

# Windows text streams end every line with CR LF.
lf=$(tr -cd '\n' <"$run/stdout" | wc -c)
crlf=$(grep -c $'\r$' "$run/stdout" || true)
[ "$lf" -gt 0 ] && [ "$lf" -eq "$crlf" ] || fail "$lf line ends, $crlf of them CR LF"

# Without the CRs and with any figure in the timing lines, the output is
# the full run's, byte for byte.
t=$'\t'
printf '%s\n' \
  "" \
  "Lumo71 Example" \
  "Vantrel Database Manager 11.0.1 Build 551 [3-20-2012] http://www.vantrel.example" \
  "Copyright (c) 2012 Vantrel Software. All rights reserved." \
  "" \
  "Initializing with STANDALONE configuration" \
  "Preparing a new database:$t$t${t}N millisecs" \
  "${t}One, simple record type." \
  "${t}Disk-based" \
  "${t}Opened exclusively" \
  "Add 50,000 records:$t$t$t${t}N millisecs" \
  "Scanning, reading, summing 50,000 records:${t}N millisecs" \
  "${t}Sum = 50000" \
  "Updating 50,000 records:$t$t${t}N millisecs" \
  "Scanning, reading, summing 50,000 records:${t}N millisecs" \
  "${t}Sum = 100000" \
  "Deleting 50,000 records:$t$t${t}N millisecs" \
  "Cleanup:$t$t$t$t${t}N millisecs" \
  "" >"$run/expected"
printf 'Press Enter to terminate' >>"$run/expected"
tr -d '\r' <"$run/stdout" | sed -E 's/\t[0-9]+ millisecs$/\tN millisecs/' >"$run/actual"
cmp -s "$run/expected" "$run/actual" || {
  diff <(cat -A "$run/expected") <(cat -A "$run/actual") >&2 || true
  fail "the output is not the full run's"
}

echo "win32: the whole benchmark under wine gave the full run's output"
