#!/usr/bin/env bash
# `make bench`: builds VORTAK and its micro-benchmarks with the release flags,
# runs the micro-benchmarks, then times whole conversions of the sample corpus
# repeated to about GAMES games against two other PGN importers, in paired runs
# (A B A B ...), and prints the medians as a table to paste into the README:
#
#   vortak (one job)  against  pgn-extract -s -r   (reads and replays, writes nothing)
#   vortak (one job)  against  Scid's PGN import   (reads, replays, writes a Scid database)
#   vortak --jobs 8   against  vortak --jobs 1     (when the build has --jobs)
#   vortak --verify DB         against  the conversion of the same games, one core
#   vortak --dump DB OUT.pgn   against  the conversion, one core
#   vortak --jobs 8 --verify / --dump  against  the conversion with 8 jobs,
#                              and against the same command with one job
#   vortak --dump DB OUT.pgn   against  pgn-extract -s -o OUT.pgn (writes PGN), one core
#
# A ratio is B's time over A's time, the median over the pairs: how many times
# as fast A is. The two one-core rows run both programs on one processor. Peak RSS is GNU time's %M. Run as root, the script installs
# what it lacks from Debian (pgn-extract, scid, time, libbenchmark-dev); a
# peer that cannot be had is skipped with a line that says so. Nothing reads
# standard input, every run has a time limit, and the temporary folder goes
# away at the end.
#
# Environment: BUILD (build folder, default build), JOBS (build jobs, 8),
# CMAKE, GAMES (default 100000), RUNS (pairs per comparison, default 5, at
# least 5), RUN_TIMEOUT (seconds per run, default 300), MICRO=0 skips the
# micro-benchmarks.
set -euo pipefail
exec </dev/null
unset DISPLAY  # nothing here opens a window

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${BUILD:-build}
jobs=${JOBS:-8}
cmake=${CMAKE:-cmake}
games_wanted=${GAMES:-100000}
runs=${RUNS:-5}
run_timeout=${RUN_TIMEOUT:-300}
[ "$runs" -ge 5 ] 2>/dev/null || { echo "RUNS must be a number of at least 5" >&2; exit 2; }

say() { printf '%s\n' "$*"; }

# --- what the benchmark needs ------------------------------------------------

find_pgn_extract() {
  command -v pgn-extract 2>/dev/null || { [ -x /usr/games/pgn-extract ] && echo /usr/games/pgn-extract; } || true
}
find_tkscid() {
  command -v tkscid 2>/dev/null || { [ -x /usr/games/tkscid ] && echo /usr/games/tkscid; } || true
}

need=()
[ -x /usr/bin/time ] || need+=(time)
[ -n "$(find_pgn_extract)" ] || need+=(pgn-extract)
[ -n "$(find_tkscid)" ] || need+=(scid)
[ "${MICRO:-1}" = 0 ] || [ -e /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    say "installing ${need[*]} ..."
    export DEBIAN_FRONTEND=noninteractive
    apt_log=$(mktemp)
    { timeout 900 apt-get install -y --no-install-recommends "${need[@]}" >"$apt_log" 2>&1 \
        || { timeout 600 apt-get update >>"$apt_log" 2>&1 \
             && timeout 900 apt-get install -y --no-install-recommends "${need[@]}" >>"$apt_log" 2>&1; }; } \
      || { say "could not install ${need[*]}:"; tail -n 3 "$apt_log"; }
    rm -f "$apt_log"
  else
    say "not root (or no apt-get): cannot install ${need[*]}"
  fi
fi
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time, Debian package time) is needed for the peak RSS" >&2; exit 1; }
pgn_extract=$(find_pgn_extract)
tkscid=$(find_tkscid)

# --- build with the release flags ---------------------------------------------

micro=${MICRO:-1}
if [ "$micro" != 0 ] && [ ! -e /usr/include/benchmark/benchmark.h ]; then
  say "micro-benchmarks: skipped (Google Benchmark, Debian package libbenchmark-dev, is not installed)"
  micro=0
fi
bench_option=OFF
[ "$micro" = 0 ] || bench_option=ON
"$cmake" -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORTAK_BENCHMARKS=$bench_option >/dev/null
targets=(vortak)
[ "$micro" = 0 ] || targets+=(vortak_bench)
"$cmake" --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null
vortak=$(realpath "$build/vortak")

work=$(mktemp -d "${TMPDIR:-/tmp}/vortak-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- micro-benchmarks ---------------------------------------------------------

if [ "$micro" != 0 ]; then
  say ""
  say "== micro-benchmarks (Google Benchmark) =="
  # Their scratch files go to the temporary folder too.
  TMPDIR=$work timeout 900 "$build/bench/vortak_bench" --benchmark_counters_tabular=true \
    || say "micro-benchmarks: failed or timed out (exit $?)"
fi

# --- the corpus ---------------------------------------------------------------

shopt -s nullglob
sources=("$here"/tests/corpus/*.pgn)
[ ${#sources[@]} -gt 0 ] || { echo "no PGN files in tests/corpus/" >&2; exit 1; }
for f in "${sources[@]}"; do cat "$f"; printf '\n'; done >"$work/pass.pgn"
per_pass=$(grep -c '^\[Event ' "$work/pass.pgn" || true)
[ "$per_pass" -gt 0 ] || { echo "no games in tests/corpus/" >&2; exit 1; }
repeat=$(( (games_wanted + per_pass / 2) / per_pass ))
[ "$repeat" -ge 1 ] || repeat=1
for _ in $(seq "$repeat"); do cat "$work/pass.pgn"; done >"$work/big.pgn"
rm -f "$work/pass.pgn"
games=$(( per_pass * repeat ))
bytes=$(stat -c %s "$work/big.pgn")
cd "$work"

# --- the programs -------------------------------------------------------------

has_jobs=0
if "$vortak" --help 2>&1 | grep -q -- '--jobs'; then has_jobs=1; fi

one_job=("$vortak" big.pgn out/db)
[ $has_jobs = 0 ] || one_job=("$vortak" --jobs 1 big.pgn out/db)
eight_jobs=("$vortak" --jobs 8 big.pgn out/db)
one_job_text="vortak"
[ $has_jobs = 0 ] || one_job_text="vortak --jobs 1"
pgn_extract_run=("$pgn_extract" -s -r big.pgn)
# Scid's import, driven through its Tcl shell: tkscid runs the script named by
# its first argument without loading Tk, so it needs no display.
cat >import.tcl <<'EOF'
set db [sc_base create [lindex $argv 0]]
sc_base import $db [lindex $argv 1]
sc_base close $db
EOF
scid_run=("$tkscid" import.tcl scid/db big.pgn)

fresh() { rm -rf out scid big.log; mkdir out scid; }

# The one-core rows run each program on one and the same processor. Scid's
# import runs a second thread; left free to spread, its time jumps from run
# to run between about three quarters of its time on one processor and more
# than the whole of it, which no median of a few pairs evens out. The
# processor is the last this script may use (the first often takes the
# machine's interrupts). The --jobs 8 row runs free.
one_cpu=$(taskset -pc $$ 2>/dev/null | sed -n 's/.*: *//; s/.*[-,]//p' || true)
pinned() {
  local -n from=$1
  local -n into=$2
  if [ -n "$one_cpu" ]; then into=(taskset -c "$one_cpu" "${from[@]}"); else into=("${from[@]}"); fi
}
pinned one_job one_job_pinned
pinned pgn_extract_run pgn_extract_pinned
pinned scid_run scid_pinned

# timed ARRAY: runs the command held in the array named ARRAY once from a
# clean state, output thrown away; sets secs (wall time) and rss (its peak RSS
# in KB); fails when the run failed or ran out of time.
timed() {
  local -n command=$1
  local start end
  fresh
  start=$EPOCHREALTIME
  timeout -k 5 "$run_timeout" /usr/bin/time -f %M -o rss.txt "${command[@]}" >/dev/null 2>&1 || return 1
  end=$EPOCHREALTIME
  secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
  rss=$(tail -n 1 rss.txt)
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -n 1; }

# --- checks: one untimed run of each ------------------------------------------
# It warms the file cache and shows that each program really read and replayed
# every game (and rejects an illegal move planted in a game of its own).

printf '[Event "planted"]\n[White "a"]\n[Black "b"]\n[Result "*"]\n\n1. e4 e5 2. Ke3 *\n' >illegal.pgn
checks=()

fresh
if "${one_job[@]}" >v.out 2>v.err; then
  examined=$(grep -ao '[0-9]* *Games examined' v.out | tail -n 1 | grep -o '^[0-9]*' || true)
  checks+=("vortak: ${examined:-?} games examined of $games; $(stat -c %s out/DB.CBF) bytes of .CBF")
else
  echo "vortak failed on the corpus (exit $?):" >&2; tail -n 5 v.err >&2; exit 1
fi
if [ $has_jobs = 1 ]; then
  fresh
  if "${eight_jobs[@]}" >/dev/null 2>&1; then checks+=("vortak --jobs 8: ran"); else checks+=("vortak --jobs 8: failed (exit $?)"); fi
fi

pe_ok=0
if [ -z "$pgn_extract" ]; then
  checks+=("pgn-extract: skipped, not installed (Debian package pgn-extract)")
elif timeout -k 5 "$run_timeout" "$pgn_extract" -r big.pgn >/dev/null 2>pe.err; then
  matched=$(grep -o '[0-9]* games matched out of [0-9]*' pe.err | tail -n 1 || true)
  planted=no
  timeout 30 "$pgn_extract" -r illegal.pgn >/dev/null 2>pe_illegal.err || true
  grep -q 'Failed to make move' pe_illegal.err && planted=yes
  checks+=("pgn-extract $(dpkg-query -W -f '${Version}' pgn-extract 2>/dev/null || true) ($pgn_extract): ${matched:-no count printed}; a planted illegal move reported: $planted")
  pe_ok=1
else
  checks+=("pgn-extract: skipped, it failed on the corpus (exit $?)")
fi

sc_ok=0
if [ -z "$tkscid" ]; then
  checks+=("Scid: skipped, tkscid is not installed (Debian package scid)")
else
  cat >count.tcl <<'EOF'
set db [sc_base open [lindex $argv 0]]
puts "[sc_base numGames $db] [sc_info version]"
sc_base close $db
EOF
  cat >illegal.tcl <<'EOF'
set db [sc_base create [lindex $argv 0]]
puts [lindex [sc_base import $db [lindex $argv 1]] 1]
sc_base close $db
EOF
  fresh
  if timeout -k 5 "$run_timeout" "${scid_run[@]}" >/dev/null 2>sc.err \
      && counted=$(timeout 60 "$tkscid" count.tcl scid/db 2>>sc.err); then
    read -r scid_games scid_version <<<"$counted"
    planted=no
    rm -rf scid && mkdir scid
    if timeout 30 "$tkscid" illegal.tcl scid/bad illegal.pgn 2>/dev/null | grep -q 'Ke3'; then planted=yes; fi
    checks+=("Scid $scid_version ($tkscid, a script, no display): its database holds $scid_games games (sc_base numGames); a planted illegal move reported: $planted")
    sc_ok=1
  else
    checks+=("Scid: skipped, its import failed or printed no count: $(head -c 200 sc.err | tr '\n' ' ')")
  fi
fi

# --- paired runs ----------------------------------------------------------------

rows=()
notes=()

# compare LABEL_A ARRAY_A LABEL_B ARRAY_B: RUNS pairs, A then B, one table row.
compare() {
  local label_a=$1 a=$2 label_b=$3 b=$4 i ta=() tb=() ra=() rb=() ratios=()
  for i in $(seq "$runs"); do
    timed "$a" || { rows+=("| $label_a | $label_b | run $i of $label_a failed or timed out | | | | | | |"); return; }
    ta+=("$secs"); ra+=("$rss")
    timed "$b" || { rows+=("| $label_a | $label_b | run $i of $label_b failed or timed out | | | | | | |"); return; }
    tb+=("$secs"); rb+=("$rss")
    ratios+=("$(awk -v a="${ta[-1]}" -v b="${tb[-1]}" 'BEGIN { print b / a }')")
  done
  local ma mb mr
  ma=$(printf '%s\n' "${ta[@]}" | median)
  mb=$(printf '%s\n' "${tb[@]}" | median)
  mr=$(printf '%s\n' "${ratios[@]}" | median)
  rows+=("$(awk -v la="$label_a" -v lb="$label_b" -v ma="$ma" -v mb="$mb" -v mr="$mr" -v g="$games" \
      -v xa="$(printf '%s\n' "${ra[@]}" | maximum)" -v xb="$(printf '%s\n' "${rb[@]}" | maximum)" -v n="$runs" \
      'BEGIN { printf "| %s | %s | %.2fx | %.3f s | %.3f s | %.0f | %.1f MB | %.1f MB | %d |", la, lb, mr, ma, mb, g / ma, xa / 1024, xb / 1024, n }')")
}

if [ $pe_ok = 1 ]; then
  compare "$one_job_text" one_job_pinned "pgn-extract -s -r" pgn_extract_pinned
else
  rows+=("| $one_job_text | pgn-extract -s -r | skipped: pgn-extract not available | | | | | | |")
fi
if [ $sc_ok = 1 ]; then
  compare "$one_job_text" one_job_pinned "Scid import (tkscid)" scid_pinned
else
  rows+=("| $one_job_text | Scid import (tkscid) | skipped: Scid not available | | | | | | |")
fi
if [ $has_jobs = 1 ]; then
  compare "vortak --jobs 8" eight_jobs "$one_job_text" one_job
else
  notes+=("--jobs: not available in this build")
fi

# --- reading the database back ---------------------------------------------------
# The database of the same games, written once; verify and dump read it, the
# dumps write into the output folder that each run starts from clean.

mkdir -p rb
read_back=("${one_job[@]:0:${#one_job[@]}-1}" rb/db)
if "${read_back[@]}" >/dev/null 2>&1 && [ -s rb/DB.CBF ]; then
  verify_one=("$vortak" --verify rb/db)
  dump_one=("$vortak" --dump rb/db out/dump.pgn)
  pinned verify_one verify_one_pinned
  pinned dump_one dump_one_pinned
  compare "vortak --verify" verify_one_pinned "$one_job_text (conversion)" one_job_pinned
  compare "vortak --dump" dump_one_pinned "$one_job_text (conversion)" one_job_pinned
  # With 8 jobs, in the first form of the option that the program takes.
  for what in verify dump; do
    form=()
    for candidate in "--jobs 8 --$what" "--$what --jobs 8"; do
      read -r -a words <<<"$candidate"
      fresh
      if [ "$what" = verify ]; then try=("$vortak" "${words[@]}" rb/db); else try=("$vortak" "${words[@]}" rb/db out/dump.pgn); fi
      if timeout -k 5 "$run_timeout" "${try[@]}" >/dev/null 2>&1; then form=("${try[@]}"); break; fi
    done
    if [ ${#form[@]} -gt 0 ] && [ $has_jobs = 1 ]; then
      # shellcheck disable=SC2034  # read through the name by compare
      eight_read=("${form[@]}")
      compare "vortak --jobs 8 --$what" eight_read "vortak --jobs 8 (conversion)" eight_jobs
      # The same reading with one job, on no processor of its own: what the
      # eight jobs gain.
      # shellcheck disable=SC2034  # read through the name by compare
      if [ "$what" = verify ]; then one_read=("$vortak" --jobs 1 --verify rb/db); else one_read=("$vortak" --jobs 1 --dump rb/db out/dump.pgn); fi
      compare "vortak --jobs 8 --$what" eight_read "vortak --jobs 1 --$what" one_read
    else
      rows+=("| vortak --jobs 8 --$what | vortak --jobs 8 (conversion) | skipped: --$what takes no --jobs in this build | | | | | | |")
    fi
  done
  if [ $pe_ok = 1 ]; then
    pe_write=("$pgn_extract" -s -o out/pe.pgn big.pgn)
    pinned pe_write pe_write_pinned
    compare "vortak --dump" dump_one_pinned "pgn-extract -s -o out.pgn" pe_write_pinned
  else
    rows+=("| vortak --dump | pgn-extract -s -o out.pgn | skipped: pgn-extract not available | | | | | | |")
  fi
else
  rows+=("| vortak --verify | $one_job_text (conversion) | skipped: the database to read back could not be written | | | | | | |")
fi

# --- appending to a large database ---------------------------------------------
# A database of about APPEND_BASE games (default 1,000,000: big.pgn converted
# into one database as many times as it takes, with -o), then the first 1,000
# games of big.pgn appended to it, against the same games converted into a
# database of their own. Before each append the large database is put back
# (its game file cut back, its index copied back), untimed; the ratio shows
# what the append costs beyond its games: the old index copied into the new.

append_base=${APPEND_BASE:-1000000}
if "$vortak" --help 2>/dev/null | grep -q -- '--append'; then
  copies=$(( (append_base + games - 1) / games ))
  sources=()
  for _ in $(seq "$copies"); do sources+=(big.pgn); done
  rm -rf large && mkdir large
  if "$vortak" -q -o large/db "${sources[@]}" >/dev/null 2>&1; then
    large_games=$(( games * copies ))
    large_size=$(stat -c %s large/DB.CBF)
    cp large/DB.CBI large/index.kept
    awk '/^\[Event / { n++ } n > 1000 { exit } { print }' big.pgn >small.pgn
    put_back() { truncate -s "$large_size" large/DB.CBF && cp large/index.kept large/DB.CBI; }
    ta=() tb=() ratios=()
    for i in $(seq "$runs"); do
      put_back
      start=$EPOCHREALTIME
      "$vortak" -q --jobs 1 -a small.pgn large/db >/dev/null 2>&1 || { notes+=("append: run $i failed"); break; }
      ta+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }')")
      rm -rf out && mkdir out
      start=$EPOCHREALTIME
      "$vortak" -q --jobs 1 small.pgn out/db >/dev/null 2>&1 || { notes+=("append: run $i of the new database failed"); break; }
      tb+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }')")
      ratios+=("$(awk -v a="${ta[-1]}" -v b="${tb[-1]}" 'BEGIN { print b / a }')")
    done
    if [ ${#ratios[@]} -gt 0 ]; then
      ma=$(printf '%s\n' "${ta[@]}" | median)
      mb=$(printf '%s\n' "${tb[@]}" | median)
      mr=$(printf '%s\n' "${ratios[@]}" | median)
      rows+=("$(awk -v ma="$ma" -v mb="$mb" -v mr="$mr" -v big="$large_games" -v n="${#ratios[@]}" \
          'BEGIN { printf "| vortak -a: 1000 games onto %d | vortak: the 1000 games into a new database | %.2fx | %.3f s | %.3f s | %.0f | | | %d |", big, mr, ma, mb, 1000 / ma, n }')")
    fi
  else
    notes+=("append: the database of $append_base games could not be made")
  fi
  rm -rf large small.pgn
else
  notes+=("--append: not available in this build")
fi

# --- the table ------------------------------------------------------------------

cpu=$(grep -m 1 '^model name' /proc/cpuinfo | sed 's/^[^:]*: *//' || true)
say ""
say "== whole conversions =="
for c in "${checks[@]}"; do say "check: $c"; done
say ""
say "$games games, $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB (the files of tests/corpus/ repeated $repeat times); paired runs A B A B ..., medians"
flags=$(sed -n 's/^CMAKE_CXX_FLAGS_RELEASE:[^=]*=//p' "$here/$build/CMakeCache.txt" 2>/dev/null || true)
profile=$(sed -n 's/^VORTAK_PROFILE:[^=]*=//p' "$here/$build/CMakeCache.txt" 2>/dev/null || true)
guided=""
[ "$profile" = use ] && guided=", guided by the profile of the corpus"
say "machine: $(nproc) processors (nproc), ${cpu:-unknown CPU}; vortak built with the release flags (${flags:-?})$guided"
say ""
say "| A | B | A is N times as fast (B time / A time) | A time | B time | A games/s | A peak RSS | B peak RSS | runs |"
say "|---|---|---:|---:|---:|---:|---:|---:|---:|"
for r in "${rows[@]}"; do say "$r"; done
for n in "${notes[@]}"; do say "$n"; done
say "each run: $one_job_text big.pgn DIR/db </dev/null >/dev/null; each from a clean output folder"
say "the rows of --verify and --dump read the database of the same games (rb/DB), --dump writing DIR/dump.pgn, pgn-extract DIR/pe.pgn"
if [ -n "$one_cpu" ]; then
  say "the rows against pgn-extract and Scid, and the one-core rows of --verify and --dump, run both programs on processor $one_cpu alone (taskset -c $one_cpu)"
else
  say "taskset is not available: every row runs free"
fi
