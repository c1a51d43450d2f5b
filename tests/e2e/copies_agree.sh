#!/usr/bin/env bash
# The program's two copies of its own code (the x86-64-v2 one and, where the
# build has it, the x86-64-v3 one) write and print the same bytes. Each
# source is converted with --jobs 1 and --jobs 3, its moves listed, and the
# database verified and dumped, once as the program chooses and once by the
# other runner:
#
#   env    VORTAK_CPU=x86-64-v2, which keeps the run on the x86-64-v2 code;
#   qemu   the user-mode emulator of an x86-64-v2 processor (Nehalem), which
#          ends the program at the first instruction that processor does not
#          have; skipped (77) without qemu-x86_64.
#
# Compared: the .CBF, .CBI and .log, standard output, standard error and the
# exit code. Besides the given sources: an empty file and one with stray
# brackets, braces and unclosed comments.
#
# usage: copies_agree.sh env|qemu VORTAK SOURCE...
set -euo pipefail
how=$1 vortak=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
shift 2
case $how in
  env) other=(env VORTAK_CPU=x86-64-v2) ;;
  qemu)
    qemu=$(command -v qemu-x86_64 || true)
    [ -n "$qemu" ] || { echo "qemu-x86_64 is not installed (Debian: qemu-user): skipped"; exit 77; }
    [ "$(uname -m)" = x86_64 ] || { echo "not an x86-64 machine: skipped"; exit 77; }
    other=("$qemu" -cpu Nehalem) ;;
  *) echo "usage: copies_agree.sh env|qemu VORTAK SOURCE..." >&2; exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

sources=("$@")
: >"$work/empty.pgn"
printf '%s\n' '[Event "x"]' '' '1. e4 { open comment ( e5 2. Nf3 ) ] [' '' '[White "a"]' '' \
  '1. d4 d5 } 2. c4 ( 2. Nf3 { 1-0' '[Black "b"]' '1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0' \
  ')) ]] }} [[' '1. f3 e5 2. g4 Qh4# 0-1' >"$work/stray.pgn"
sources+=("$work/empty.pgn" "$work/stray.pgn")

# run NAME RUNNER... -- ARGS: runs in $work/NAME with the source as in.pgn
# and keeps every byte the run wrote or printed in that folder.
run() {
  local dir=$work/$1; shift
  local runner=()
  while [ "$1" != -- ]; do runner+=("$1"); shift; done
  shift
  (cd "$dir" && set +e; "${runner[@]}" "$vortak" "$@" </dev/null >out 2>err; echo $? >code)
}

n=0
for source in "${sources[@]}"; do
  for jobs in 1 3; do
    for side in chosen other; do
      rm -rf "$work/$side"; mkdir "$work/$side"
      cp "$source" "$work/$side/in.pgn"
      if [ $side = chosen ]; then runner=(); else runner=("${other[@]}"); fi
      run $side "${runner[@]}" -- --jobs $jobs in.pgn DB
      mkdir "$work/$side"/{verify,dump,moves}
      run $side/verify "${runner[@]}" -- --verify ../DB
      run $side/dump "${runner[@]}" -- --dump ../DB
      run $side/moves "${runner[@]}" -- --moves ../in.pgn
    done
    if ! diff -r "$work/chosen" "$work/other" >"$work/diff"; then
      head -20 "$work/diff" >&2
      fail "$(basename "$source") --jobs $jobs: the run by '${other[*]}' differs from the program's own choice"
    fi
    [ -s "$work/chosen/out" ] || [ ! -s "$source" ] || fail "$(basename "$source"): the run printed nothing"
    n=$((n + 1))
  done
done
echo "$n runs agree ($how)"
