#!/usr/bin/env bash
# The layers of the source tree include only what lies below them:
# platform < files < rules < pgn < chessbase < driver (rules, the board,
# includes nothing of pgn/, the reader of the text). Prints each include
# that reaches up, and fails when there is one.
set -euo pipefail
src=${1:?usage: layers_test.sh SOURCE_DIR}
order=(platform files rules pgn chessbase driver)
rank() { local i; for i in "${!order[@]}"; do [ "${order[$i]}" = "$1" ] && { echo "$i"; return; }; done; echo -1; }
bad=0
for layer in "${order[@]}"; do
  own=$(rank "$layer")
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -n 's/.*#include "\([a-z_]*\)\/.*/\1/p' <<<"$line")
    [ -n "$target" ] || continue
    if [ "$(rank "$target")" -gt "$own" ]; then
      echo "${file#"$src"/}: includes $target/ (${line#*#include })"
      bad=1
    fi
  done < <(grep -rH '#include "' "$src/$layer" || true)
done
[ $bad = 0 ] && echo "every layer includes only the layers below it"
exit $bad
