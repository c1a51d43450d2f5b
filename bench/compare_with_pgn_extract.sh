#!/usr/bin/env bash
# Times a whole conversion by VORTAK against pgn-extract replaying the same
# games (the corpus joined REPEAT times), best of three runs each.
set -euo pipefail
vortak=$(realpath "${1:-build/vortak}")
repeat=${REPEAT:-20}
here=$(cd "$(dirname "$0")/.." && pwd)
pgn_extract=$(command -v pgn-extract || true)
[ -n "$pgn_extract" ] || { [ -x /usr/games/pgn-extract ] && pgn_extract=/usr/games/pgn-extract; } || true

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for _ in $(seq "$repeat"); do cat "$here"/tests/corpus/*.pgn >> "$work/games.pgn"; done
games=$(grep -c '^\[Event ' "$work/games.pgn")

best() {  # best wall time of three runs of the command, in seconds
  local best=""
  for _ in 1 2 3; do
    local start end t
    start=$(date +%s.%N); "$@" >/dev/null 2>&1 </dev/null; end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

cd "$work"
tv=$(best "$vortak" games.pgn out)
printf 'vortak       %6d games  %6.3f s  %8.0f games/s\n' "$games" "$tv" "$(echo "$games / $tv" | bc -l)"
if [ -n "$pgn_extract" ]; then
  tp=$(best "$pgn_extract" -s -Wuci -o /dev/null games.pgn)
  printf 'pgn-extract  %6d games  %6.3f s  %8.0f games/s\n' "$games" "$tp" "$(echo "$games / $tp" | bc -l)"
  printf 'vortak is %.1f times as fast\n' "$(echo "$tp / $tv" | bc -l)"
else
  echo "pgn-extract is not installed: no comparison"
fi
