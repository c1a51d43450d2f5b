#!/usr/bin/env bash
# A source in a folder that cannot be written (read-only media, another
# user's files) still converts: without --log the error log goes beside the
# database and standard error says where; with --log it goes where --log
# says. Run as root, the folder is a read-only bind mount in a mount
# namespace of its own (EROFS) and, as the user nobody, a folder without
# write permission (EACCES); as another user only the second. A target in
# such a folder ends the run at once (exit code 1). Exit code 77
# when neither can be made here.
#
# usage: read_only_source.sh VORTAK SAMPLE.pgn
set -euo pipefail
vortak=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") sample=$2
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
failures=0
problem() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ran=0

# check LABEL RUNNER...: the runner runs "vortak ARGS" in $work/run with
# $work/run/ro/sample.pgn unwritable.
check() {
  local label=$1
  shift
  rm -rf "$work/run" && mkdir -p "$work/run/ro" "$work/run/out" && cp "$sample" "$work/run/ro/sample.pgn"
  chmod -R a+rwX "$work/run"
  local code
  code=0
  (cd "$work/run" && "$@" "$vortak" -q ro/sample.pgn out/db) >"$work/out.txt" 2>"$work/err.txt" </dev/null || code=$?
  if [ "$code" = 77 ]; then echo "skipped: $label (cannot be set up here)"; return; fi
  ran=$((ran + 1))
  [ "$code" = 0 ] || problem "$label: exit code $code: $(cat "$work/err.txt")"
  [ -s "$work/run/out/sample.log" ] || problem "$label: no error log beside the database"
  [ ! -e "$work/run/ro/sample.log" ] || problem "$label: a log in the read-only folder"
  grep -q "^vortak: ro/sample.log: .*; the error log is written to out/sample.log\$" "$work/err.txt" \
    || problem "$label: standard error does not say where the log went: $(cat "$work/err.txt")"
  [ "$(wc -l <"$work/err.txt")" = 1 ] || problem "$label: more than one line on standard error"
  [ -s "$work/run/out/DB.CBF" ] || problem "$label: no database"

  rm -rf "$work/run/out/"* && code=0
  (cd "$work/run" && "$@" "$vortak" -q --log out/chosen.log ro/sample.pgn out/db) >"$work/out.txt" 2>"$work/err.txt" </dev/null || code=$?
  [ "$code" = 0 ] || problem "$label, --log: exit code $code: $(cat "$work/err.txt")"
  [ -s "$work/run/out/chosen.log" ] || problem "$label, --log: no log where --log says"
  [ ! -e "$work/run/out/sample.log" ] || problem "$label, --log: a log beside the database as well"
  [ ! -s "$work/err.txt" ] || problem "$label, --log: standard error: $(cat "$work/err.txt")"

  # A target in the folder that cannot be written ends the run before it
  # reads a game, and writes nothing.
  code=0
  (cd "$work/run" && "$@" "$vortak" -q ro/sample.pgn ro/db) >"$work/out.txt" 2>"$work/err.txt" </dev/null || code=$?
  [ "$code" = 1 ] || problem "$label, target: exit code $code, not 1"
  grep -qx "vortak: ro/db: its folder cannot be written (.*)" "$work/err.txt" \
    || problem "$label, target: standard error: $(cat "$work/err.txt")"
  [ "$(ls "$work/run/ro")" = sample.pgn ] || problem "$label, target: files written: $(ls "$work/run/ro")"
}

# Runs the rest in a mount namespace where ro/ is a read-only bind mount.
read_only_mount() {
  unshare -m sh -c 'mount --bind ro ro 2>/dev/null && mount -o remount,bind,ro ro 2>/dev/null || exit 77; exec "$@"' sh "$@"
}
# Runs the rest as the user nobody, with ro/ not writable.
as_nobody() {
  chmod 555 ro
  setpriv --reuid=65534 --regid=65534 --clear-groups "$@" || return $?
}
# Runs the rest as this user, with ro/ not writable.
not_writable() {
  chmod 555 ro
  "$@"
}

if [ "$(id -u)" = 0 ]; then
  command -v unshare >/dev/null && check "read-only mount" read_only_mount
  command -v setpriv >/dev/null && check "folder without write permission (as nobody)" as_nobody
else
  check "folder without write permission" not_writable
fi
[ "$ran" -gt 0 ] || { echo "SKIP: no read-only folder could be made"; exit 77; }
[ "$failures" = 0 ] || exit 1
echo "read-only source folders: $ran kinds converted"
