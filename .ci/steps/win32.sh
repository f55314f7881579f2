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
"$root/.ci/check_skips.sh" win32 "$root/build/win32/junit.xml"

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
