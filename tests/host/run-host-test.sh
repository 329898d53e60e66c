#!/usr/bin/env bash
# run-host-test.sh CMAKE BUILD_DIR OBJDUMP HOST_PROJECT WINERUN
# Installs BUILD_DIR into a prefix inside it, checks the layout, builds the host
# project against the installed package with the package's own toolchain file and
# runs the host.
set -euo pipefail
cmake=$1
build=$2
objdump=$3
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
    bin/libgcc_s_dw2-1.dll bin/libstdc++-6.dll bin/libwinpthread-1.dll \
    lib/Varnel.dll.debug lib/Rillet.dll.debug lib/Addleaf.dll.debug share/Varnel/toolchain-mingw-i686.cmake; do
  [ -f "$prefix/$file" ] || { echo "installed package lacks $file" >&2; missing=1; }
done
[ $missing -eq 0 ] || exit 1

# The DLLs carry no DWARF and no symbol table (most of an unstripped file); ours
# name their debug files beside the import libraries.
for dll in "$prefix"/bin/*.dll; do
  if "$objdump" -h "$dll" | grep -q ' \.debug_'; then
    echo "installed $(basename "$dll") carries DWARF sections" >&2; missing=1
  fi
  if "$objdump" -f "$dll" | grep -qw HAS_SYMS; then
    echo "installed $(basename "$dll") carries a symbol table" >&2; missing=1
  fi
done
for name in Varnel.dll Rillet.dll; do
  "$objdump" -s -j .gnu_debuglink "$prefix/bin/$name" 2>/dev/null | tr -d '\n' | grep -q "$name\.debug" ||
    { echo "installed $name has no debuglink to $name.debug" >&2; missing=1; }
  "$objdump" -h "$prefix/lib/$name.debug" | grep -q ' \.debug_info' ||
    { echo "lib/$name.debug holds no debug info" >&2; missing=1; }
done
[ $missing -eq 0 ] || exit 1
toolchain=$prefix/share/Varnel/toolchain-mingw-i686.cmake

"$cmake" -S "$project" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
"$cmake" --build "$work/build"
"$winerun" "$work/build/bin/varnel_host.exe"
