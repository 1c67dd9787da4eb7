#!/bin/sh
# Builds the host program with the package's headers and libKorvan.so alone, and runs it.
# First every inline function of the headers is kept in an object of its own: each symbol of
# the package that it needs must be one that libKorvan.so exports.
# Arguments: the program's source, compiler, header folder, library folder, work folder, then
# compiler flags.
set -eu
program=$1 cxx=$2 src=$3 lib=$4 work=$5
shift 5
mkdir -p "$work"

"$cxx" -std=c++20 "$@" -fkeep-inline-functions -I"$src" -c "$program" -o "$work/kept.o"
nm -uC "$work/kept.o" | sed -n 's/^ *U //p' | grep -E '^(vtable for |typeinfo for )?(korvan|platform)::' |
  sort -u >"$work/needed.txt"
nm -DC --defined-only "$lib/libKorvan.so" | sed 's/^[0-9a-f]* [A-Za-z] //' | sort -u >"$work/exported.txt"
missing=$(comm -23 "$work/needed.txt" "$work/exported.txt")
if [ -n "$missing" ]; then
  echo "inline code of the package's headers needs what libKorvan.so does not export:"
  echo "$missing"
  exit 1
fi

"$cxx" -std=c++20 "$@" -I"$src" "$program" -o "$work/host_program" -L"$lib" -lKorvan \
  -Wl,-rpath,"$lib"
"$work/host_program"
