#!/usr/bin/env bash
# One file format on every platform.  Cross-builds the engine for
# big-endian s390x and for aarch64 Linux (presets s390x and aarch64: the
# engine's, the format's and the exchange program's targets alone) and
# runs their tests under qemu through ctest.  Then every build (native,
# s390x, aarch64 under qemu, Win32 under wine) writes a file of 100,000
# records with the exchange program, and every build reads every file
# back whole: each record once, the sum, the engine's check, and its own
# `vtl check`.  The same records give the same data pages on every
# platform, byte for byte; only the header page, with its random file
# identity, differs.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
started=$SECONDS
records=100000
export DEBIAN_FRONTEND=noninteractive

. "$root/.ci/win32_tools.sh"
install_win32_tools g++-s390x-linux-gnu g++-aarch64-linux-gnu qemu-user

scratch=$(mktemp -d)
finish() {
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
  echo "cross: the step took $((SECONDS - started)) s"
}
trap finish EXIT
fail() {
  echo "cross: $*" >&2
  exit 1
}
# Runs a command quietly; on failure shows its output and fails the step.
quiet() {
  local what=$1
  shift
  "$@" >"$scratch/log" 2>&1 || {
    cat "$scratch/log" >&2
    fail "$what failed"
  }
}

# ---- The cross builds and their tests under qemu ----------------------------
for preset in s390x aarch64; do
  begun=$SECONDS
  quiet "the $preset workflow (build/$preset)" cmake --workflow --preset "$preset"
  echo "cross: $preset: $(grep -E '^[0-9]+% tests passed' "$scratch/log")" \
    "under qemu ($((SECONDS - begun)) s with the build)"
  "$root/.ci/check_skips.sh" "$preset" "$root/build/$preset/junit.xml"
done

# ---- The native and Win32 builds of the exchange program and the tool -------
# The native build is the test workflow's (built already in CI); the Win32
# build's folder is the win32 step's, which builds the rest.
quiet "configuring build/debug" cmake --preset debug
quiet "building vtl_exchange and vtl in build/debug" \
  cmake --build --preset debug -j4 --target vtl_exchange vtl_tool
start_wine_prefix "$root/build/win32"
quiet "configuring build/win32" cmake --preset win32
quiet "building vtl_exchange.exe and vtl.exe in build/win32" \
  cmake --build --preset win32 -j4 --target vtl_exchange vtl_tool

builds=(native s390x aarch64 win32)
# Runs build $1's program $2 (vtl_exchange or vtl) with the arguments that
# follow, in the current folder.
run() {
  local build=$1 program=$2
  shift 2
  case $build in
    native) "$root/build/debug/bin/$program" "$@" ;;
    s390x | aarch64)
      "qemu-$build" -L "/usr/$build-linux-gnu" "$root/build/$build/bin/$program" "$@" ;;
    win32) wine "$root/build/win32/bin/$program.exe" "$@" </dev/null ;;
  esac
}

# ---- The exchange -------------------------------------------------------------
for writer in "${builds[@]}"; do
  mkdir "$scratch/$writer"
  (cd "$scratch/$writer" && quiet "$writer's write of $records records" \
     run "$writer" vtl_exchange write "$writer.d0" "$records")
done
for writer in "${builds[@]}"; do
  for reader in "${builds[@]}"; do
    # Each reader has its own copy: no reader's session can hide another's.
    folder=$scratch/$reader-reads-$writer
    mkdir "$folder"
    cp "$scratch/$writer/$writer.d0" "$folder/"
    (cd "$folder" &&
       quiet "$reader's reading of $writer's file" \
         run "$reader" vtl_exchange verify "$writer.d0" "$records" &&
       quiet "$reader's vtl check of $writer's file" run "$reader" vtl check "$writer.d0")
  done
  echo "cross: $writer's file of $records records read back whole by ${builds[*]}"
done

# Past the header page, the files are the same bytes.
for writer in "${builds[@]:1}"; do
  cmp -s <(tail -c +1025 "$scratch/native/native.d0") <(tail -c +1025 "$scratch/$writer/$writer.d0") ||
    fail "the data pages of $writer's file differ from the native build's"
done
echo "cross: the data pages of the four files are the same bytes"
