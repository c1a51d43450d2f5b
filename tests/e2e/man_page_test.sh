#!/usr/bin/env bash
# The man page renders without a warning: through man-db (`man -l`, 80
# columns, every warning groff knows) and through groff itself (-ww -z). Its
# sections are there and no rendered line passes 80 columns. Exit code 77
# (skipped) when man or groff is not installed.
#
# usage: man_page_test.sh PAGE
set -euo pipefail
page=$1
for tool in man groff; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (Debian: man-db, groff-base)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
locale=C
locale -a 2>/dev/null | grep -qix 'C.utf-\?8' && locale=C.UTF-8

status=0
LC_ALL=$locale MANWIDTH=80 MANPAGER=cat PAGER=cat MAN_KEEP_FORMATTING= \
  man --warnings=w -l "$page" >"$work/page.txt" 2>"$work/man.err" || status=$?
[ "$status" = 0 ] || { cat "$work/man.err" >&2; fail "man -l exited with $status"; }
[ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "man -l warned"; }

status=0
LC_ALL=$locale groff -man -ww -z "$page" 2>"$work/groff.err" || status=$?
[ "$status" = 0 ] || { cat "$work/groff.err" >&2; fail "groff exited with $status"; }
[ ! -s "$work/groff.err" ] || { cat "$work/groff.err" >&2; fail "groff -ww warned"; }

# Plain text whatever man does with bold and underline off a terminal.
sed -e 's/.\x08//g' "$work/page.txt" >"$work/plain.txt"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES SCREEN 'EXIT STATUS' EXAMPLES 'SEE ALSO'; do
  grep -qx "$section" "$work/plain.txt" || fail "no section $section in the rendered page"
done
grep -q '^ *vortak - convert' "$work/plain.txt" || fail "NAME does not read 'vortak - convert ...'"
# Columns, not bytes: the continuation bytes of UTF-8 characters are dropped.
long=$(LC_ALL=C sed -e 's/[\x80-\xbf]//g' "$work/plain.txt" | LC_ALL=C awk 'length($0) > 80 { print NR": "$0 }')
[ -z "$long" ] || fail "rendered lines longer than 80 columns:
$long"
echo "man -l and groff -ww render $(wc -l <"$work/plain.txt") lines without a warning"
