#!/usr/bin/env bash
# check-moved-build.sh CMAKE ROOT WORK: build folders copied or moved with their
# checkout, or left behind by a moved checkout, configure again once
# scripts/forget-moved-build has seen them; their Wine prefix stays without the
# earlier server folder's name, and a folder's own cache is left alone.
set -euo pipefail
cmake=$1
root=$2
work=$3
rm -rf "$work"
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# A checkout at $1/src with a subproject, configured into $1/build, with a prefix.
make_checkout() {
  mkdir -p "$1/src/sub"
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(moved NONE)\nadd_subdirectory(sub)\n' >"$1/src/CMakeLists.txt"
  : >"$1/src/sub/CMakeLists.txt"
  "$cmake" -S "$1/src" -B "$1/build" >/dev/null
  mkdir -p "$1/build/wineprefix/drive_c/CMakeFiles"
  echo wine-earlier >"$1/build/wineprefix/wineserver"
  : >"$1/build/wineprefix/system.reg"
}

# Configures build folder $2 from source $1 after the check; names the case $3.
configures_after_check() {
  if "$cmake" -S "$1" -B "$2" >/dev/null 2>&1; then
    fail "$3: CMake took the cache as it was, so the case shows nothing"
  fi
  "$root/scripts/forget-moved-build" "$2" "$1" 2>"$work/said" || fail "$3: the check failed: $(cat "$work/said")"
  grep -q 'configuring it afresh' "$work/said" || fail "$3: the check said nothing"
  "$cmake" -S "$1" -B "$2" >"$work/configure.log" 2>&1 || fail "$3: configure failed: $(tail -n 5 "$work/configure.log")"
  [ ! -e "$2/wineprefix/wineserver" ] || fail "$3: the prefix still names the earlier server folder"
  [ -f "$2/wineprefix/system.reg" ] && [ -d "$2/wineprefix/drive_c/CMakeFiles" ] ||
    fail "$3: the prefix lost files"
}

make_checkout "$work/own"
"$root/scripts/forget-moved-build" "$work/own/build" "$work/own/src" 2>"$work/said"
[ -s "$work/said" ] && fail "its own folder: the check said: $(cat "$work/said")"
[ -f "$work/own/build/CMakeCache.txt" ] && [ -d "$work/own/build/sub/CMakeFiles" ] &&
  [ -f "$work/own/build/wineprefix/wineserver" ] || fail "its own folder: the check removed files"

cp -a "$work/own" "$work/copied"
configures_after_check "$work/copied/src" "$work/copied/build" "copied with its checkout"

mv "$work/copied" "$work/moved"
echo wine-earlier >"$work/moved/build/wineprefix/wineserver"
configures_after_check "$work/moved/src" "$work/moved/build" "moved with its checkout"

mv "$work/moved/src" "$work/moved/src-elsewhere"
echo wine-earlier >"$work/moved/build/wineprefix/wineserver"
configures_after_check "$work/moved/src-elsewhere" "$work/moved/build" "left behind by its checkout"

rm -rf "$work"
[ "$failures" = 0 ] || exit 1
echo "moved build folders checked"
