#!/usr/bin/env bash
# run-host-test.sh CMAKE BUILD_DIR TOOLCHAIN_FILE HOST_PROJECT WINERUN
# Installs BUILD_DIR into a prefix inside it, checks the layout, builds the host
# project against the installed package and runs the host.
set -euo pipefail
cmake=$1
build=$2
toolchain=$3
project=$4
winerun=$5
[ -f "$build/CMakeCache.txt" ] || { echo "not a build folder: $build" >&2; exit 2; }

work=$build/host-test
prefix=$work/prefix
rm -rf "$work"
"$cmake" --install "$build" --prefix "$prefix" >"$build/host-test.install.log"

missing=0
for file in include/Varnel.h include/VarnelExport.h include/Rillet.h include/INTERNAL_IFC/IQBStream.h \
    lib/libVarnel.dll.a lib/libRillet.dll.a lib/cmake/Varnel/VarnelConfig.cmake \
    lib/cmake/Varnel/VarnelTargets.cmake bin/Varnel.dll bin/Rillet.dll bin/Addleaf.dll include/VARNEL/Filters.h \
    bin/libgcc_s_dw2-1.dll bin/libstdc++-6.dll bin/libwinpthread-1.dll; do
  [ -f "$prefix/$file" ] || { echo "installed package lacks $file" >&2; missing=1; }
done
[ $missing -eq 0 ] || exit 1

"$cmake" -S "$project" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
"$cmake" --build "$work/build"
"$winerun" "$work/build/bin/varnel_host.exe"
