#!/usr/bin/env bash
# lumo71 on a real full file system: a small, full tmpfs where the run's
# database does not exist yet.  The open creates the file (an empty file
# needs no block), the phases run in the page cache, and the commit at
# close cannot write the file's header page.  The run must end with exit
# status 1 and the closing error line with the engine's texts for
# VTL_DISK_FULL, without the prompt; once there is space again the database
# is the last committed state (none: an empty database), whole, and a run
# over it is a whole run.  It needs the right to mount a tmpfs (root, or
# CAP_SYS_ADMIN in a container): where mounting is refused the step fails,
# as nothing of the above was tested.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${FULL_DISK_BUILD:-build/full_disk}
scratch=$(mktemp -d)
mnt=$scratch/mnt
mkdir "$mnt"
finish() {
  cd "$root"
  mountpoint -q "$mnt" && umount "$mnt"
  rm -rf "$scratch"
}
trap finish EXIT

fail() {
  echo "full_disk: $*" >&2
  for f in "$scratch"/*.txt; do
    [ -e "$f" ] || continue
    echo "--- $(basename "$f")"
    cat "$f"
  done >&2
  exit 1
}

if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVTL_BUILD_BENCH=OFF &&
       cmake --build "$build" -j6 --target lumo71 lumo71_db_tool; } >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log"
  fail "the build of lumo71 and lumo71_db_tool failed"
fi
lumo71=$root/$build/bin/lumo71
tool=$root/$build/bin/lumo71_db_tool

if ! mount -t tmpfs -o size=1m,mode=0755 tmpfs "$mnt" 2>"$scratch/mount.log"; then
  fail "mounting a tmpfs was refused, so the full disk was not tested (run as root," \
    "or give the container CAP_SYS_ADMIN): $(tr '\n' ' ' <"$scratch/mount.log")"
fi
cd "$mnt"

# Fill every block that is left; the second pass takes any part block.
dd if=/dev/zero of=filler bs=64k >/dev/null 2>&1 || true
dd if=/dev/zero of=filler.tail bs=512 >/dev/null 2>&1 || true
free=$(df -B1 --output=avail . | tail -n 1 | tr -d ' ')
[ "$free" = 0 ] || fail "the tmpfs still has $free bytes free"

# The output goes outside the full file system.
status=0
"$lumo71" </dev/null >"$scratch/out.txt" 2>"$scratch/err.txt" || status=$?
[ "$status" = 1 ] || fail "the run on the full file system ended with $status, not 1"
expected_err="Error closing the lumo71 database ($("$tool" texts 21))"
case "$expected_err" in
  *"(VTL_DISK_FULL - "*) ;;
  *) fail "the texts of status 21 are not VTL_DISK_FULL's: $expected_err" ;;
esac
[ "$(cat "$scratch/err.txt")" = "$expected_err" ] ||
  fail "stderr is not the one closing error line \"$expected_err\""
[ "$(wc -l <"$scratch/err.txt")" = 1 ] || fail "stderr has more than the closing error line"

# Every report line of a whole run, with any figures, and no prompt.
sed -E 's/[0-9]+ millisecs$/N millisecs/' "$scratch/out.txt" >"$scratch/out_pattern.txt"
printf '%s\n' "" "Initializing with STANDALONE configuration" \
  "Preparing a new database:			N millisecs" \
  "	One, simple record type." "	Disk-based" "	Opened exclusively" \
  "Add 50,000 records:				N millisecs" \
  "Scanning, reading, summing 50,000 records:	N millisecs" "	Sum = 50000" \
  "Updating 50,000 records:			N millisecs" \
  "Scanning, reading, summing 50,000 records:	N millisecs" "	Sum = 100000" \
  "Deleting 50,000 records:			N millisecs" \
  "Cleanup:					N millisecs" >"$scratch/want_tail.txt"
tail -n 14 "$scratch/out_pattern.txt" | cmp -s - "$scratch/want_tail.txt" ||
  fail "stdout is not a whole run's report lines ending with the cleanup line"
[ "$(tail -c 1 "$scratch/out.txt" | od -An -c | tr -d ' ')" = '\n' ] ||
  fail "stdout does not end with the cleanup line (a prompt?)"
rm -f "$scratch/out_pattern.txt" "$scratch/want_tail.txt"

# Space again: nothing was ever committed, so the database is empty and whole.
rm -f filler filler.tail
shown=$("$tool" show 2>&1) || fail "the database after the failed close: $shown"
[ "$shown" = "records 0 sum 0 check VTL_OK" ] ||
  fail "the database after the failed close is not the last committed state: $shown"

# And a run over it is a whole run, which leaves the file without records.
status=0
"$lumo71" </dev/null >"$scratch/out.txt" 2>"$scratch/err.txt" || status=$?
[ "$status" = 0 ] || fail "the run with space ended with $status"
[ ! -s "$scratch/err.txt" ] || fail "the run with space wrote to stderr"
grep -q 'Press Enter to terminate$' "$scratch/out.txt" || fail "the run with space has no prompt"
shown=$("$tool" show 2>&1) || fail "the database after the run with space: $shown"
[ "$shown" = "records 0 sum 0 check VTL_OK" ] || fail "after the run with space: $shown"
echo "full_disk: the close on a full tmpfs failed with VTL_DISK_FULL and exit status 1;" \
  "the database stayed at its last committed state; a run with space is a whole run"
