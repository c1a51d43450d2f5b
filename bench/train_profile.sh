#!/bin/bash
# The training run of the profile-guided build: the counted program
# converts the corpus (and lists its moves) in a folder of its own.
# Usage: train_profile.sh PROGRAM PROFILE_DIR
set -euo pipefail
program=$(realpath "$1")
profile=$2
here=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$profile"
work=$(mktemp -d "${TMPDIR:-/tmp}/vortak-train.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat "$here"/tests/corpus/*.pgn "$here"/examples/sample.pgn > "$work/train.pgn"
# Exit codes other than 0 are the program's answers to the sample's own
# faults; the counts are written either way.
# Each run twice: a program with a copy for x86-64-v3 runs it where the
# processor can, and its x86-64-v2 code with VORTAK_CPU=x86-64-v2; each
# copy has counts of its own.
for cpu in "" x86-64-v2; do
  (cd "$work" && VORTAK_CPU=$cpu "$program" --jobs 1 train.pgn TRAIN </dev/null >/dev/null) || true
  (cd "$work" && VORTAK_CPU=$cpu "$program" --jobs 3 train.pgn TRAIN </dev/null >/dev/null) || true
done
[ -d "$profile" ] || echo "train_profile.sh: no counts were written to $profile (a build without them is made)" >&2
