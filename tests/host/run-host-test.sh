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
    share/Varnel/toolchain-mingw-i686.cmake; do
  [ -f "$prefix/$file" ] || { echo "installed package lacks $file" >&2; missing=1; }
done
[ $missing -eq 0 ] || exit 1

# The DLLs carry no DWARF and no symbol table (most of an unstripped file).
for dll in "$prefix"/bin/*.dll; do
  if "$objdump" -h "$dll" | grep -q ' \.debug_'; then
    echo "installed $(basename "$dll") carries DWARF sections" >&2; missing=1
  fi
  if "$objdump" -f "$dll" | grep -qw HAS_SYMS; then
    echo "installed $(basename "$dll") carries a symbol table" >&2; missing=1
  fi
done

# The bytes of FILE's .gnu_debuglink section in hex: the debug file's name, a NUL,
# padding to four bytes, then the CRC-32 of the debug file, little-endian.
debuglink_hex() {
  "$objdump" -s -j .gnu_debuglink "$1" 2>/dev/null |
    awk '/^ [0-9a-f]+ [0-9a-f]/ { line = substr($0, 11, 35); gsub(/ /, "", line); printf "%s", line }'
}

# CRC-32 of FILE in the byte order of the debuglink (gzip's trailer holds it so).
crc32_hex() { gzip -1 -c "$1" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n'; }

# Ours name their debug files by a debuglink, and a debugger looks for the file
# it names in the DLL's own folder: it must be there, with the CRC the link holds.
for name in Varnel.dll Rillet.dll Addleaf.dll; do
  link=$(debuglink_hex "$prefix/bin/$name")
  linked=
  at=0
  while [ $at -lt ${#link} ] && [ "${link:$at:2}" != 00 ]; do
    linked+=$(printf "\\x${link:$at:2}")
    at=$((at + 2))
  done
  if [ "$linked" != "$name.debug" ]; then
    echo "installed $name has no debuglink to $name.debug (it names '${linked}')" >&2; missing=1; continue
  fi
  debug=$prefix/bin/$linked
  if [ ! -f "$debug" ]; then
    echo "the debug file $linked that $name links to is not beside it in bin/" >&2; missing=1; continue
  fi
  crc_at=$(( (at / 2 + 1 + 3) / 4 * 4 * 2 ))
  [ "${link:$crc_at:8}" = "$(crc32_hex "$debug")" ] ||
    { echo "the CRC in $name's debuglink (${link:$crc_at:8}) does not match bin/$linked ($(crc32_hex "$debug"))" >&2; missing=1; }
  "$objdump" -h "$debug" | grep -q ' \.debug_info' ||
    { echo "bin/$linked holds no debug info" >&2; missing=1; }
done
[ $missing -eq 0 ] || exit 1
toolchain=$prefix/share/Varnel/toolchain-mingw-i686.cmake

"$cmake" -S "$project" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
"$cmake" --build "$work/build"
"$winerun" "$work/build/bin/varnel_host.exe"
