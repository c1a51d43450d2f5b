#!/usr/bin/env bash
# The program chooses between its two copies in main, so nothing of the
# x86-64-v3 copy may run before main: none of its objects holds code that
# runs when the program starts (an .init_array, .preinit_array or .ctors
# section, which a namespace-scope object with a constructor or a value
# computed at run time brings). On a processor without that level such
# code would end the program before it could choose.
#
# usage: copy_runs_nothing_at_start.sh READELF OBJECT...
set -euo pipefail
readelf=$1
shift
[ $# -gt 0 ] || { echo "FAIL: no objects given" >&2; exit 1; }
found=0
for object in "$@"; do
  sections=$("$readelf" -SW "$object") || { echo "FAIL: $readelf cannot read $object" >&2; exit 1; }
  if grep -Eq '\.(init_array|preinit_array|ctors)' <<<"$sections"; then
    echo "FAIL: $(basename "$object") has code that runs when the program starts:" >&2
    grep -E '\.(init_array|preinit_array|ctors)' <<<"$sections" >&2
    found=1
  fi
done
[ $found = 0 ] || exit 1
echo "$# objects of the copy run nothing at start"
