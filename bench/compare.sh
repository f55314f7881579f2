#!/usr/bin/env bash
# Compares two builds of engine_bench, A and B, run interleaved on one CPU,
# and tells which figures differ beyond the noise: for each cell (column,
# N, scope, figure) the two medians, B/A with a confidence interval, the
# p-value of a Mann-Whitney rank test, and a mark where the difference is
# significant and larger than the bound.
#
#   bench/compare.sh [-e ENGINE[,ENGINE...]] [-s session,phase]
#                    [-n COUNT[,COUNT...]] [-R ROUNDS] [-c CPU]
#                    [-a ALPHA] [-d BOUND_PERCENT] [-o OUT_DIR] [-w WORK_DIR]
#                    A B
#
# A and B: each a build folder (one holding bin/engine_bench, e.g.
# build/bench) or a commit (anything git rev-parse takes: a hash, HEAD~3, a
# branch).  A commit's tree is exported with git archive into WORK_DIR/SHA
# (default build/compare/SHA) and built there with the bench preset, once:
# a later comparison of the same commit reuses that build.  The export
# leaves the repository's own work trees and its list of worktrees alone.
# Builds honour CMAKE_BUILD_PARALLEL_LEVEL (default 4 here).
#
# The run: the record counts one after the other (default
# 50000,1000000,10000000), each for ROUNDS rounds (default 15); a round
# runs every column (default vtl) in every scope (default session,phase),
# each cell as one process of A and one of B, back to back on CPU (default
# 14, taskset), A first in odd rounds and B first in even ones, so that a
# drift of the machine falls on both builds alike.
#
# The report (bench/compare_report.py): -a ALPHA is the test's level
# (default 0.01; the interval is at 1 - ALPHA), -d the bound in percent
# (default 3): a cell is marked when p < ALPHA and B/A is above 1 + BOUND
# or below 1 / (1 + BOUND).  It goes to standard output as a text table and
# into OUT_DIR (default build/compare/results) as compare.txt, compare.md
# (for a note) and compare.json, with the runs' JSON under json/A and json/B,
# and the header: the command, both builds' commits and compilers, the CPUs
# and the load average at the start and the end.
set -euo pipefail
# Bash reads a script as it runs it; the braces make it read this one whole
# first, so that a checkout or an edit during a run does not change the run.
{
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)

engines=vtl
scopes=session,phase
records=50000,1000000,10000000
rounds=15
cpu=14
alpha=0.01
bound=3
out=""
work="$repo/build/compare"
usage() { sed -n '2,35p' "$0" >&2; exit 2; }
command_line="bench/compare.sh $*"
[ "${1:-}" != "--help" ] || usage
while getopts "e:s:n:R:c:a:d:o:w:" opt; do
  case "$opt" in
    e) engines=$OPTARG ;;
    s) scopes=$OPTARG ;;
    n) records=$OPTARG ;;
    R) rounds=$OPTARG ;;
    c) cpu=$OPTARG ;;
    a) alpha=$OPTARG ;;
    d) bound=$OPTARG ;;
    o) out=$OPTARG ;;
    w) work=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] || usage
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "compare.sh: -R takes a count" >&2; exit 2; }
[ -n "$out" ] || out="$work/results"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

# Prints the build folder of a build folder or of a commit, building the
# commit first where no build of it exists.
build_of() {
  local what=$1 sha dir
  if [ -x "$what/bin/engine_bench" ]; then
    (cd "$what" && pwd)
    return
  fi
  if ! sha=$(git -C "$repo" rev-parse --verify --quiet "$what^{commit}"); then
    echo "compare.sh: '$what' is neither a build folder with bin/engine_bench nor a commit" >&2
    return 1
  fi
  dir="$work/$sha"
  if [ ! -x "$dir/build/bench/bin/engine_bench" ]; then
    echo "compare.sh: building $what ($sha) in $dir" >&2
    rm -rf "$dir"
    mkdir -p "$dir"
    git -C "$repo" archive "$sha" | tar -x -C "$dir"
    echo "$sha" >"$dir/COMMIT"
    if ! (cd "$dir" && cmake --preset bench && cmake --build --preset bench --target engine_bench) \
         >"$dir/build.log" 2>&1; then
      tail -n 30 "$dir/build.log" >&2
      echo "compare.sh: the build of $what failed ($dir/build.log)" >&2
      return 1
    fi
  fi
  echo "$dir/build/bench"
}

# Prints "key: value" lines describing a build: its commit (with a note of
# uncommitted changes in its source tree) and its compiler and build type.
describe_build() {
  local label=$1 what=$2 build=$3 source commit head subject compiler_file id version type
  source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null)
  if [ -f "$source/COMMIT" ]; then
    commit=$(cat "$source/COMMIT")
  elif head=$(git -C "$source" rev-parse HEAD 2>/dev/null); then
    # A build folder's binary is of its source tree as last built, which
    # the tree's HEAD names only if it was rebuilt since.
    commit="$head (${source}'s HEAD)"
    [ -z "$(git -C "$source" status --porcelain --untracked-files=no 2>/dev/null)" ] ||
      commit="$commit, with uncommitted changes"
  else
    commit="unknown"
  fi
  # The subject, where this repository has the commit.
  subject=$(git -C "$source" log -1 --format=%s "${commit%% *}" 2>/dev/null ||
            git -C "$repo" log -1 --format=%s "${commit%% *}" 2>/dev/null || true)
  [ -z "$subject" ] || commit="$commit: $(cut -c1-64 <<<"$subject" | sed 's/ *$//')"
  compiler_file=$(ls "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake 2>/dev/null | head -n 1)
  id=$(sed -n 's/^set(CMAKE_CXX_COMPILER_ID "\(.*\)")$/\1/p' "$compiler_file" 2>/dev/null)
  version=$(sed -n 's/^set(CMAKE_CXX_COMPILER_VERSION "\(.*\)")$/\1/p' "$compiler_file" 2>/dev/null)
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
  echo "$label: $what"
  echo "$label build: $build"
  echo "$label commit: $commit"
  echo "$label compiler: ${id:-unknown} ${version:-} (${type:-no build type})"
}

build_a=$(build_of "$1")
build_b=$(build_of "$2")
tool_a="$build_a/bin/engine_bench"
tool_b="$build_b/bin/engine_bench"
for column in ${engines//,/ }; do
  for tool in "$tool_a" "$tool_b"; do
    case ",$("$tool" --list)," in
      *,"$column",*) ;;
      *) echo "compare.sh: $tool has no $column column" >&2; exit 1 ;;
    esac
  done
done

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/json"
mkdir -p "$out/json/A" "$out/json/B"
meta="$out/meta.txt"
model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
mhz=$(sed -n 's/^cpu MHz[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
{
  echo "command: $command_line"
  describe_build A "$1" "$build_a"
  describe_build B "$2" "$build_b"
  echo "CPUs: $(nproc --all) x ${model:-unknown} at ${mhz%.*} MHz; every run on CPU $cpu (taskset)"
  echo "rounds: $rounds (A and B alternating a process at a time, A first in odd rounds)"
  echo "started: $(date -u +%Y-%m-%dT%H:%M:%SZ), load average $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$meta"

log="$out/last.log"
run_one() {
  local label=$1 tool=$2 column=$3 scope=$4 count=$5 round=$6
  if ! taskset -c "$cpu" "$tool" --engine="$column" --scope="$scope" --records="$count" \
       --benchmark_repetitions=1 \
       --benchmark_out="$out/json/$label/$column-$scope-$count-$round.json" \
       --benchmark_out_format=json >"$log" 2>&1; then
    cat "$log" >&2
    echo "compare.sh: $label ($tool), $column, $scope scope, N = $count failed" >&2
    exit 1
  fi
}
for count in ${records//,/ }; do
  for round in $(seq 1 "$rounds"); do
    printf 'compare.sh: N = %s, round %d of %d\n' "$count" "$round" "$rounds" >&2
    for column in ${engines//,/ }; do
      for scope in ${scopes//,/ }; do
        if ((round % 2)); then
          run_one A "$tool_a" "$column" "$scope" "$count" "$round"
          run_one B "$tool_b" "$column" "$scope" "$count" "$round"
        else
          run_one B "$tool_b" "$column" "$scope" "$count" "$round"
          run_one A "$tool_a" "$column" "$scope" "$count" "$round"
        fi
      done
    done
  done
done
rm -f "$log"
echo "finished: $(date -u +%Y-%m-%dT%H:%M:%SZ), load average $(cut -d' ' -f1-3 /proc/loadavg)" \
  >>"$meta"

python3 "$here/compare_report.py" --meta "$meta" --alpha "$alpha" --bound "$bound" \
  --engines "$engines" --scopes "$scopes" --records "$records" \
  --text "$out/compare.txt" --markdown "$out/compare.md" --json "$out/compare.json" \
  "$out/json/A" "$out/json/B"
echo "compare.sh: wrote $out (compare.txt, compare.md, compare.json, json/)" >&2
exit 0
}
