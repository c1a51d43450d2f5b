#!/usr/bin/env bash
# scripts/install-deps.sh, run on a made-up machine: a folder as its root
# (--root) and a folder of stand-in commands as its PATH, so that nothing is
# installed. Checked:
#
#   - a machine that has nothing lacks every package of the table below, one
#     that has everything lacks none, and one that lacks one package (each in
#     turn) lacks that one (--list);
#   - the table's packages are what CMakeLists.txt and tests/CMakeLists.txt
#     look for (find_package, pkg_check_modules) and the commands the tests
#     in tests/e2e skip without;
#   - as root, with a stand-in apt-get that fails the first install: one
#     apt-get install -y --no-install-recommends of the missing packages,
#     non-interactive and without standard input, then apt-get update and
#     the install again, and nothing missing after it;
#   - not as root (as nobody, where this runs as root): exit 1, the one
#     apt-get install line of the missing packages, apt-get not run;
#   - without apt-get: what is missing is named, exit 0.
#
# usage: install_deps_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
script=$work/install-deps.sh
cp "$source_dir/scripts/install-deps.sh" "$script"
bash=$(command -v bash)

# package       what it gives the machine (bin/ is PATH)   what CMake or a test looks for
table="
libgtest-dev    /usr/include/gtest/gtest.h                  GTest
zlib1g-dev      /usr/include/zlib.h                         ZLIB
libbz2-dev      /usr/include/bzlib.h                        BZip2
liblzma-dev     /usr/include/lzma.h                         LibLZMA
libzstd-dev     /usr/include/zstd.h                         libzstd
pkg-config      bin/pkg-config                              PkgConfig
python3         bin/python3                                 Python3
pgn-extract     /usr/games/pgn-extract                      pgn-extract
man-db          bin/man                                     man
groff-base      bin/groff                                   groff
qemu-user       bin/qemu-x86_64                             qemu-x86_64
"
packages=$(awk 'NF { print $1 }' <<<"$table")
# qemu runs the program as an x86-64-v2 processor: on x86-64 machines only.
expected_all=$packages
[ "$(uname -m)" = x86_64 ] || expected_all=$(grep -vx qemu-user <<<"$packages")

# make_machine NAME [PACKAGE...]: a root and a PATH that have the packages.
make_machine() {
  local machine=$work/$1
  shift
  mkdir -p "$machine/root" "$machine/bin"
  ln -s "$(command -v uname)" "$machine/bin/uname"
  local package gives
  for package in "$@"; do
    gives=$(awk -v p="$package" '$1 == p { print $2 }' <<<"$table")
    case $gives in
      bin/*) gives=$machine/$gives ;;
      *) gives=$machine/root$gives ;;
    esac
    mkdir -p "$(dirname "$gives")"
    printf '#!/bin/sh\n' >"$gives"
    chmod 755 "$gives"
  done
  chmod -R a+rX "$machine"
}
# lacks NAME [ARG...]: what install-deps.sh --list names on the machine.
lacks() {
  local machine=$work/$1
  shift
  PATH=$machine/bin "$bash" "$script" --list --root "$machine/root" "$@"
}

make_machine bare
[ "$(lacks bare)" = "$expected_all" ] || fail "a bare machine lacks, says the script:
$(lacks bare)
expected:
$expected_all"
ci_extra=$(lacks bare --ci | grep -vxF -f <(echo "$packages") || true)
[ "$(echo $ci_extra)" = "cmake g++ clang libclang-rt-14-dev" ] \
  || fail "--ci adds '$(echo $ci_extra)', not cmake, g++, clang and the libFuzzer runtime"
# shellcheck disable=SC2086
make_machine full $packages
[ -z "$(lacks full)" ] || fail "a machine with every package lacks, says the script: $(lacks full)"
for package in $expected_all; do
  # shellcheck disable=SC2086
  make_machine "without-$package" $(grep -vx "$package" <<<"$packages")
  said=$(lacks "without-$package")
  [ "$said" = "$package" ] || fail "a machine without $package lacks, says the script: '$said'"
done
echo "--list names what a machine lacks: all $(wc -w <<<"$expected_all") packages, none, each alone"

# What CMake looks for, and what the tests skip without: Threads comes with
# the C library, Google Benchmark is for make bench; make runs the tests,
# dpkg-query is Debian's own, and unshare and setpriv come with util-linux,
# which every Debian system has.
matches() { grep -ohE "$@" || true; }  # no match is no fault here
looked_for=$(
  cd "$source_dir"
  matches 'find_package\([A-Za-z0-9_]+' CMakeLists.txt tests/CMakeLists.txt | sed 's/.*(//'
  matches 'pkg_check_modules\([^)]*' CMakeLists.txt tests/CMakeLists.txt | awk '{ print $NF }'
  for file in tests/e2e/*; do
    [ "$(basename "$file")" != "$(basename "$0")" ] || continue
    matches 'command -v [A-Za-z0-9_.+-]+' "$file" | awk '{ print $3 }'
    matches 'for tool in [^;]*' "$file" | cut -d' ' -f4-
    matches 'which\("[^"]+"\)' "$file" | cut -d'"' -f2
  done | tr ' ' '\n'
)
looked_for=$(grep -vxE 'Threads|benchmark|make|dpkg-query|unshare|setpriv' <<<"$looked_for" | sort -u)
in_table=$(awk 'NF { print $3 }' <<<"$table" | sort)
[ "$looked_for" = "$in_table" ] || fail "CMake and the tests look for
$(echo $looked_for)
the table of packages has
$(echo $in_table)"
echo "the packages are what CMake and the tests look for: $(echo $looked_for)"

# A stand-in apt-get: it logs how it was called; its first install fails,
# as on a machine whose package lists are out of date.
make_machine debian libgtest-dev zlib1g-dev libbz2-dev liblzma-dev pkg-config python3 man-db groff-base
cat >"$work/debian/bin/apt-get" <<EOF
#!$bash
stdin=\$($(command -v readlink) /proc/self/fd/0)
echo "\$* | DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-} stdin=\$stdin" >>"$work/debian/apt.log"
[ "\$1" = install ] || exit 0
[ -e "$work/debian/apt.failed" ] || { : >"$work/debian/apt.failed"; exit 100; }
printf '#!/bin/sh\n' >"$work/debian/root/usr/games/pgn-extract"
printf '#!/bin/sh\n' >"$work/debian/bin/qemu-x86_64"
printf '#!/bin/sh\n' >"$work/debian/root/usr/include/zstd.h"
$(command -v chmod) 755 "$work/debian/root/usr/games/pgn-extract" "$work/debian/bin/qemu-x86_64"
EOF
chmod 755 "$work/debian/bin/apt-get"
mkdir -p "$work/debian/root/usr/games"
chmod -R a+rwX "$work/debian"
lacking=$(lacks debian | grep -v qemu-user | tr '\n' ' ')
[ "$lacking" = "libzstd-dev pgn-extract " ] || fail "the Debian machine lacks '$lacking'"
debian_lacks=$(lacks debian | tr '\n' ' ')
debian_lacks=${debian_lacks% }

run_debian() {  # run_debian [COMMAND PREFIX...]: install-deps.sh without --list
  local status=0
  "$@" env PATH="$work/debian/bin" "$bash" "$script" --root "$work/debian/root" \
    </dev/null >"$work/out" 2>"$work/err" || status=$?
  echo "$status"
}

if [ "$(id -u)" != 0 ]; then
  as_user=()
elif command -v setpriv >/dev/null; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
  as_user=(skip)
fi
if [ "${as_user[*]}" = skip ]; then
  echo "not root: skipped (this runs as root, and setpriv is not installed)"
else
  status=$(run_debian "${as_user[@]}")
  [ "$status" = 1 ] || fail "not root: exit $status, not 1"
  grep -qxF "  apt-get install $debian_lacks" "$work/err" \
    || { cat "$work/err" >&2; fail "not root: no line '  apt-get install $debian_lacks'"; }
  [ ! -e "$work/debian/apt.log" ] || fail "not root: apt-get was run: $(cat "$work/debian/apt.log")"
  [ "$(lacks debian | tr '\n' ' ')" = "$debian_lacks " ] || fail "not root: something was installed"
  echo "not root: exit 1 and '  apt-get install $debian_lacks'"
fi

if [ "$(id -u)" = 0 ]; then
  status=$(run_debian)
  [ "$status" = 0 ] || { cat "$work/out" "$work/err" >&2; fail "as root: exit $status"; }
  options="-y --no-install-recommends $debian_lacks | DEBIAN_FRONTEND=noninteractive stdin=/dev/null"
  expected_log="install $options
update | DEBIAN_FRONTEND=noninteractive stdin=/dev/null
install $options"
  [ "$(cat "$work/debian/apt.log")" = "$expected_log" ] || fail "as root, apt-get was run as
$(cat "$work/debian/apt.log")
expected:
$expected_log"
  [ -z "$(lacks debian)" ] || fail "as root: still missing after the install: $(lacks debian)"
  status=$(run_debian)
  [ "$status" = 0 ] && [ ! -s "$work/out" ] && [ "$(grep -c . "$work/debian/apt.log")" = 3 ] \
    || fail "as root, with nothing missing: exit $status, printed '$(cat "$work/out")', apt-get run again"
  echo "as root: apt-get install, update, install; then nothing missing, and a second run does nothing"
else
  echo "as root: skipped (this does not run as root)"
fi

# No apt-get: the missing packages are named, and make test goes on.
status=0
PATH=$work/bare/bin "$bash" "$script" --root "$work/bare/root" </dev/null >"$work/out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "without apt-get: exit $status, not 0"
for package in $expected_all; do
  grep -qF "($package)" "$work/out" || { cat "$work/out" >&2; fail "without apt-get: $package not named"; }
done
echo "without apt-get: exit 0, naming every missing package"
