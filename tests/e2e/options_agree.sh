#!/usr/bin/env bash
# `--help`, the README and the man page name the same options and the same
# exit codes, and the man page gives the program's version.
#
#   options     --help: every "-x" or "--name" standing as a word;
#               README: the same, in its "Command line" section;
#               man page: the tags of its OPTIONS section.
#   exit codes  --help: the rows of its "Exit codes:" list and the codes of
#               phrases such as "exit 0 sound, 8 not";
#               README: the rows of the "Exit codes" table;
#               man page: the tags of its EXIT STATUS section.
#
# The man page also describes options that are being built: one that --help
# or the README does not name yet is let pass while the program itself still
# refuses it as an unrecognized option, and is listed as such.
#
# usage: options_agree.sh VORTAK PAGE README
set -euo pipefail
vortak=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") page=$2 readme=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

# Words of the form -x, -xVALUE, --name or --name=VALUE (as -x and --name),
# one a line.
option_words() {
  grep -oE '(^|[][ ,(|`"])--?[a-zA-Z][a-zA-Z0-9-]*' | sed -E -e 's/^[^-]*//' -e 's/^(-[a-zA-Z]).+$/\1/' | sort -u
}

# The man page as text: \- is -, fonts and other escapes go.
page_text() {
  sed -E -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\f\(..//g' -e 's/\\[&c]//g' -e 's/\\\(..//g' "$page"
}
# The tag lines (the line after .TP) of the man page's section $1.
page_tags() {
  page_text | awk -v section="$1" '
    /^\.SH/ { name = $0; sub(/^\.SH +/, "", name); gsub(/"/, "", name); inside = (name == section); next }
    inside && /^\.TP/ { tag = 1; next }
    inside && tag { print; tag = 0 }'
}
# The lines of the README's "## $1" section.
readme_section() {
  awk -v section="## $1" '/^## / { inside = ($0 == section); next } inside' "$readme"
}

"$vortak" --help </dev/null >"$work/help.txt"

option_words <"$work/help.txt" >"$work/help.options"
readme_section 'Command line' | option_words >"$work/readme.options"
page_tags OPTIONS | sed -E 's/^\.[A-Z]+ //' | option_words >"$work/page.options"

awk '/^Exit codes:/ { inside = 1; next } inside && /^$/ { inside = 0 }
     inside && match($0, /^ +[0-9]+(\+N)?/) { print substr($0, RSTART, RLENGTH) }' "$work/help.txt" |
  tr -d ' ' >"$work/help.codes"
grep -oE 'exit [0-9]+( [a-z]+)?(, [0-9]+( [a-z]+)?)*' "$work/help.txt" | grep -oE '[0-9]+' >>"$work/help.codes" || true
sort -u -o "$work/help.codes" "$work/help.codes"
readme_section 'Exit codes' | grep -oE '^\| *[0-9]+( *\+ *N)? *\|' | tr -d '| ' | sort -u >"$work/readme.codes"
page_tags 'EXIT STATUS' | sed -E 's/^\.[A-Z]+ //' | tr -d ' "' | sort -u >"$work/page.codes"

failures=0
problem() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
[ -s "$work/page.options" ] || problem "no options found in the man page's OPTIONS section"
[ -s "$work/page.codes" ] || problem "no exit codes found in the man page's EXIT STATUS section"

# An option the program does not know yet: it refuses it as an unrecognized option.
refused() {
  (cd "$work" && "$vortak" "$1" -- no-such-source </dev/null >/dev/null 2>"$work/refusal" || true)
  grep -qF "unrecognized option '$1'" "$work/refusal"
}

compare_options() {
  local name=$1 file=$2 option
  while read -r option; do
    grep -qxF -- "$option" "$work/page.options" || problem "$name names $option, the man page's OPTIONS do not"
  done <"$file"
  while read -r option; do
    grep -qxF -- "$option" "$file" && continue
    if refused "$option"; then
      echo "not yet in the program, nor in $name: $option"
    else
      problem "the man page names $option, $name does not (and the program accepts it)"
    fi
  done <"$work/page.options"
}
compare_options "--help" "$work/help.options"
compare_options "the README's Command line" "$work/readme.options"

compare_codes() {
  local name=$1 file=$2
  if ! cmp -s "$file" "$work/page.codes"; then
    problem "exit codes: $name has $(tr '\n' ' ' <"$file")- the man page has $(tr '\n' ' ' <"$work/page.codes")"
  fi
}
compare_codes "--help" "$work/help.codes"
compare_codes "the README" "$work/readme.codes"

version=$("$vortak" --version </dev/null | head -n 1)
th=$(grep -m1 '^\.TH' "$page")
case $th in
  *"\"$version\""*) ;;
  *) problem "the man page's .TH line does not name \"$version\": $th" ;;
esac
others=$(page_text | grep -oE '[0-9]+\.[0-9]+\.[0-9]+' | sort -u | grep -vxF "${version#vortak }" || true)
[ -z "$others" ] || problem "the man page names versions other than ${version#vortak }: $others"

[ "$failures" = 0 ] || exit 1
echo "options: $(tr '\n' ' ' <"$work/page.options")"
echo "exit codes: $(tr '\n' ' ' <"$work/page.codes")"
