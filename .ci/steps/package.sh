#!/usr/bin/env bash
# The engine as its users get it.  On Linux: a Release build of its own
# (build/package), installed into an empty prefix; the C session test built
# against that install as a separate project both through the CMake
# package and through pkg-config; the archive lumo71-<version>-Linux-<cpu>.tar.gz
# unpacked into an empty folder and the benchmark run from there.  From the
# Win32 build (build/win32, built here when missing or stale): the archive
# lumo71-<version>-win32.zip unpacked into an empty folder, the benchmark
# run from it under wine, and the same C session test built by mingw-w64
# against the archive's DLLs and run under wine.  An archive that misses a
# file fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
started=$SECONDS
export DEBIAN_FRONTEND=noninteractive
# The programs must find the libraries of the tree they stand in by
# themselves.
unset LD_LIBRARY_PATH

. "$root/.ci/win32_tools.sh"
install_win32_tools pkgconf

scratch=$(mktemp -d)
finish() {
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
  echo "package: the step took $((SECONDS - started)) s"
}
trap finish EXIT
fail() {
  echo "package: $*" >&2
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

# Fails unless every named file is in the tree at $1.
require_files() {
  local tree=$1
  shift
  for file in "$@"; do
    [ -e "$tree/$file" ] || fail "$(basename "$tree") lacks $file"
  done
}

# Prints the files of an unpacked archive, one a line.
list_files() {
  echo "package: $(basename "$1") holds:"
  (cd "$1" && find . ! -type d | sed 's|^\./|  |' | sort)
}

# Runs the benchmark ($2 ...: the command) in the empty folder $1 with no
# input and checks a whole run: exit status 0, nothing on standard error,
# both sums, the final prompt and the database file left behind.
run_benchmark() {
  local dir=$1
  shift
  mkdir -p "$dir"
  local status=0
  (cd "$dir" && "$@" </dev/null >stdout 2>stderr) || status=$?
  [ "$status" -eq 0 ] || {
    cat "$dir/stdout" "$dir/stderr" >&2
    fail "$* exited with status $status"
  }
  [ ! -s "$dir/stderr" ] || {
    cat "$dir/stderr" >&2
    fail "$* wrote to standard error"
  }
  tr -d '\r' <"$dir/stdout" >"$dir/lines"
  [ "$(grep "^${tab}Sum = " "$dir/lines" | tr -d '\t\n')" = "Sum = 50000Sum = 100000" ] || {
    cat "$dir/stdout" >&2
    fail "$* did not print the sums 50000 and 100000"
  }
  [ "$(tail -c 24 "$dir/lines")" = "Press Enter to terminate" ] || fail "$* did not reach its prompt"
  [ -f "$dir/lumo71_db.d0" ] || fail "$* left no lumo71_db.d0"
}

tab=$'\t'
c_flags=(-std=c11 -Wall -Wextra -pedantic -Werror)

# ---- Linux -----------------------------------------------------------------
build=build/package
quiet "configuring $build" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DVTL_BUILD_BENCH=OFF
quiet "building $build" cmake --build "$build" -j6
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

prefix=$scratch/prefix
quiet "cmake --install" cmake --install "$build" --prefix "$prefix"
linux_files=(bin/lumo71 lib/libvtl.so lib/libvtl.so.1 "lib/libvtl.so.$version"
             lib/libvtl_platform.so lib/libvtl_platform.so.1 "lib/libvtl_platform.so.$version"
             include/vtl.h share/doc/Lumo71/README.md share/doc/Lumo71/FORMAT.md
             share/doc/Lumo71/DICTIONARY.md share/doc/Lumo71/LICENSE
             lib/cmake/vtl/vtl-config.cmake lib/cmake/vtl/vtl-config-version.cmake
             lib/cmake/vtl/vtl-targets.cmake lib/pkgconfig/vtl.pc bin/vtl)
require_files "$prefix" "${linux_files[@]}"
for lib in vtl vtl_platform; do
  soname=$(readelf -d "$prefix/lib/lib$lib.so.$version" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib.so.$version has the SONAME '$soname'"
done

# The C session against the install, as a separate CMake project: it also
# checks the installed libraries' exports.
consumer=$scratch/consumer-cmake
quiet "configuring the C consumer on find_package(vtl)" \
  cmake -S tests/c_api -B "$consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
quiet "building the C consumer on find_package(vtl)" cmake --build "$consumer"
quiet "the C consumer's tests on find_package(vtl)" \
  ctest --test-dir "$consumer" --output-on-failure
echo "package: the C session passed, built through find_package(vtl) on the install"

# The example under examples/, as a user builds it on the install.
example=$scratch/example
quiet "configuring examples/ on find_package(vtl)" cmake -S examples -B "$example" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="${c_flags[*]}"
quiet "building examples/" cmake --build "$example"
# Run twice: the second run opens the first run's database and finds its
# records beside its own; --initialize then starts it afresh.
(
  cd "$example" || exit 1
  rm -f example.d0
  for expected in "1000 records, sum 500500" "2000 records, sum 1001000"; do
    quiet "examples/sum_records" ./sum_records
    [[ $(cat "$scratch/log") == "$expected" ]] ||
      fail "examples/sum_records printed '$(cat "$scratch/log")', not '$expected'"
  done
  quiet "examples/sum_records --initialize" ./sum_records --initialize
  [[ $(cat "$scratch/log") == "1000 records, sum 500500" ]] ||
    fail "examples/sum_records --initialize printed '$(cat "$scratch/log")'"
)
echo "package: examples/sum_records.c ran twice, finding its records again, and with --initialize"

# ... and with nothing but the compiler and pkg-config.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
mkdir -p "$scratch/consumer-pc"
# shellcheck disable=SC2046 # pkg-config's flags are meant to split
quiet "building the C session with pkg-config" \
  "${CC:-cc}" "${c_flags[@]}" $(pkg-config --cflags vtl) tests/c_api/session.c \
  $(pkg-config --libs vtl) "-Wl,-rpath,$(pkg-config --variable=libdir vtl)" \
  -o "$scratch/consumer-pc/c_api_session"
unset PKG_CONFIG_PATH
(cd "$scratch/consumer-pc" && quiet "the C session built with pkg-config" ./c_api_session)
echo "package: the C session passed, built through pkg-config on the install"

# The archive holds exactly the install tree, and the benchmark runs from it
# on its own libraries.
(cd "$build" && quiet "cpack in $build" cpack -G TGZ)
tarball=$build/packages/lumo71-$version-Linux-$(uname -m).tar.gz
[ -f "$tarball" ] || fail "cpack made no $tarball"
mkdir "$scratch/tgz"
tar -xzf "$tarball" -C "$scratch/tgz"
top=$scratch/tgz/$(basename "$tarball" .tar.gz)
[ -d "$top" ] || fail "$(basename "$tarball") does not hold the folder $(basename "$top")"
list_files "$top"
diff <(cd "$prefix" && find . | sort) <(cd "$top" && find . | sort) >&2 ||
  fail "$(basename "$tarball") differs from the install tree"
for lib in libvtl.so.1 libvtl_platform.so.1; do
  loaded=$(ldd "$top/bin/lumo71" | sed -n "s/^[[:space:]]*$lib => \(.*\) (0x.*/\1/p")
  if [ -z "$loaded" ] || [ "$(realpath "$loaded")" != "$(realpath "$top/lib/$lib")" ]; then
    fail "the archive's lumo71 loads $lib from '${loaded:-nowhere}', not from the archive"
  fi
done
run_benchmark "$scratch/run-linux" "$top/bin/lumo71"
echo "package: $(basename "$tarball") unpacked: lumo71 gave both sums"

# ---- Win32 -----------------------------------------------------------------
# A fresh wine prefix, its server kept up: the build discovers its tests
# under wine.
start_wine_prefix "$scratch"

win32=build/win32
quiet "configuring $win32" cmake --preset win32
quiet "building $win32" cmake --build --preset win32 -j6
(cd "$win32" && quiet "cpack in $win32" cpack -G ZIP)
zip=$win32/packages/lumo71-$version-win32.zip
[ -f "$zip" ] || fail "cpack made no $zip"
mkdir "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "$root/$zip")
top=$scratch/zip/$(basename "$zip" .zip)
[ -d "$top" ] || fail "$(basename "$zip") does not hold the folder $(basename "$top")"
list_files "$top"
win32_files=(bin/lumo71.exe bin/vtl.dll bin/vtl_platform.dll lib/libvtl.dll.a
             lib/libvtl_platform.dll.a include/vtl.h share/doc/Lumo71/README.md
             share/doc/Lumo71/FORMAT.md share/doc/Lumo71/DICTIONARY.md share/doc/Lumo71/LICENSE
             lib/cmake/vtl/vtl-config.cmake lib/pkgconfig/vtl.pc bin/vtl.exe)
require_files "$top" "${win32_files[@]}"

# What the archive ships needs only Windows' own DLLs and its own, and the
# DLLs export exactly the C interface.
objdump=i686-w64-mingw32-objdump
quiet "the imports of the archive's programs and DLLs" \
  cmake -DOBJDUMP=$objdump -DBIN_DIR="$top/bin" -P tests/win32/check_imports.cmake
quiet "the exports of vtl.dll" cmake -DHEADER="$top/include/vtl.h" -DMACRO=VTL_API \
  -DLIBRARY="$top/bin/vtl.dll" -DOBJDUMP=$objdump -P tests/c_api/check_exports.cmake
quiet "the exports of vtl_platform.dll" cmake -DHEADER="$top/include/vtl.h" \
  -DMACRO=VTL_PLATFORM_API -DLIBRARY="$top/bin/vtl_platform.dll" -DOBJDUMP=$objdump \
  -P tests/c_api/check_exports.cmake

run_benchmark "$scratch/run-win32" wine "$top/bin/lumo71.exe"
echo "package: $(basename "$zip") unpacked: lumo71.exe under wine gave both sums"

# The C session built by mingw-w64 from the archive's header and import
# libraries (the flags from its vtl.pc), run under wine beside the
# archive's DLLs.
consumer=$scratch/consumer-win32
mkdir -p "$consumer"
# shellcheck disable=SC2046 # pkg-config's flags are meant to split
quiet "building the C session with i686-w64-mingw32-gcc" \
  i686-w64-mingw32-gcc "${c_flags[@]}" \
  $(PKG_CONFIG_LIBDIR=$top/lib/pkgconfig pkg-config --cflags vtl) tests/c_api/session.c \
  $(PKG_CONFIG_LIBDIR=$top/lib/pkgconfig pkg-config --libs vtl) -o "$consumer/c_api_session.exe"
cp "$top/bin/vtl.dll" "$top/bin/vtl_platform.dll" "$consumer/"
(cd "$consumer" && quiet "the C session under wine" wine ./c_api_session.exe </dev/null)
echo "package: the C session passed under wine, built by mingw-w64 against the archive's DLLs"

# A CMake consumer on Windows: the exchange program's project configured
# alone with the project's toolchain file, finding the engine through
# find_package(vtl) in the unpacked archive, its tests run by ctest under
# wine in this step's prefix.
consumer=$scratch/consumer-win32-cmake
quiet "configuring the Win32 consumer on find_package(vtl) in the archive" \
  cmake -S tests/platform -B "$consumer" -G Ninja --toolchain "$root/cmake/mingw-i686.cmake" \
  -DCMAKE_PREFIX_PATH="$top" -DVTL_WINEPREFIX="$WINEPREFIX"
quiet "building the Win32 consumer on find_package(vtl)" cmake --build "$consumer"
quiet "the Win32 consumer's tests under wine" ctest --test-dir "$consumer" --output-on-failure
echo "package: a CMake consumer found vtl in the unpacked zip with the toolchain file; its tests" \
  "passed under wine"

echo "package: $tarball and $zip verified"
