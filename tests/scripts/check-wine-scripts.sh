#!/usr/bin/env bash
# check-wine-scripts.sh ROOT WORK: the Wine scripts as a new user meets them, in
# fresh build folders below WORK and with an empty HOME: a relative VARNEL_BUILD_DIR
# works, making the prefix leaves HOME untouched, a wineserver that winerun started
# ends soon after the program while a persistent one is kept, and a prefix that
# cannot be made says why.
set -euo pipefail
root=$1
work=$2
rm -rf "$work"
mkdir -p "$work/home"
export HOME=$work/home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_DESKTOP_DIR
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# Runs winerun with VARNEL_BUILD_DIR=$1 and the rest as the program; sets rc and out.
winerun_in() {
  local dir=$1
  shift
  set +e
  out=$(VARNEL_BUILD_DIR=$dir "$root/scripts/winerun" "$@" 2>&1)
  rc=$?
  set -e
}

# 0 when the prefix's wineserver ends within $2 seconds.
server_ends_within() {
  (VARNEL_BUILD_DIR=$1 && . "$root/scripts/wine-env" && timeout "$2" wineserver -w) </dev/null >/dev/null 2>&1
}

# A fresh prefix, made by winerun itself.
winerun_in "$work/build" cmd /c 'echo ran && exit 3'
[ "$rc" = 3 ] && [[ $out == *ran* ]] || fail "winerun in a fresh build folder: exit $rc, output: $out"

written=$(cd "$HOME" && find . -mindepth 1 | head -n 5)
[ -z "$written" ] || fail "making the prefix wrote into HOME: $written"

# winerun started this server: it ends a few seconds after the program (Wine's
# services go with it).
server_ends_within "$work/build" 30 || fail "the wineserver that winerun started still runs 30 s after the program"

# The same build folder named relative to the current folder.
cd "$work"
winerun_in build cmd /c 'echo ran && exit 4'
[ "$rc" = 4 ] && [[ $out == *ran* ]] || fail "winerun with a relative VARNEL_BUILD_DIR: exit $rc, output: $out"
[ ! -e "$work/build/build" ] || fail "a relative VARNEL_BUILD_DIR made a second build folder"

# A persistent server (the test run's) serves winerun and outlives it.
VARNEL_BUILD_DIR=$work/build "$root/scripts/wine-prefix" up
winerun_in "$work/build" cmd /c 'exit 0'
[ "$rc" = 0 ] || fail "winerun beside a persistent server: exit $rc, output: $out"
if server_ends_within "$work/build" 12; then
  fail "winerun ended the persistent wineserver"
fi
VARNEL_BUILD_DIR=$work/build "$root/scripts/wine-prefix" down

# Build folders that cannot hold a prefix: below a file, and over a 64-bit prefix.
touch "$work/file"
winerun_in "$work/file/build" cmd /c 'exit 0'
[ "$rc" != 0 ] && [[ $out == *"cannot create"*"$work/file/build"* ]] ||
  fail "a build folder below a file: exit $rc, output: $out"
mkdir -p "$work/wide/wineprefix"
printf 'WINE REGISTRY Version 2\n#arch=win64\n' >"$work/wide/wineprefix/system.reg"
winerun_in "$work/wide" cmd /c 'exit 0'
[ "$rc" != 0 ] && [[ $out == *"could not make the Wine prefix"*"64-bit"* ]] ||
  fail "a 64-bit prefix in the way: exit $rc, output: $out"

rm -rf "$work"
[ "$failures" = 0 ] || exit 1
echo "wine scripts checked"
