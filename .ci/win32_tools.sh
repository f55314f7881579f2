# shellcheck shell=bash
# Shared by the CI steps that build for Win32 and run under wine, and by
# the cross builds' step; sourced, not run (it is not a step of its own).

# Installs the cross compiler, wine and the given further packages, each
# only when missing.  wine32 is an i386 package.
install_win32_tools() {
  local need=() pkg
  for pkg in g++-mingw-w64-i686 wine wine32:i386 googletest "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
  done
  if ((${#need[@]})); then
    echo "installing: ${need[*]}"
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  fi
}

# The wine prefix in $1/wine (for a build folder, the one that its tests
# run in: cmake/mingw-i686.cmake), quiet, made or brought up to date, its
# server started once and kept up, so that no test waits for wine to
# start.  The caller's exit trap stops the server (wineserver -k).
start_wine_prefix() {
  local folder
  mkdir -p "$1"
  folder=$(cd "$1" && pwd)
  export WINEPREFIX=$folder/wine WINEDEBUG=-all
  wineboot --init </dev/null >/dev/null 2>&1
  wineserver -w
  wineserver -p
  wine cmd /c exit </dev/null >/dev/null 2>&1
}
