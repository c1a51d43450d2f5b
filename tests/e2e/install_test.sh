#!/usr/bin/env bash
# `make install` runs `cmake --install BUILD --prefix PREFIX` with DESTDIR in
# its environment. This runs that install into a temporary DESTDIR, for the
# default prefix and another one, and checks that exactly bin/vortak and
# share/man/man1/vortak.1 arrive: the program runs, the page is the one of
# the sources. It also checks that the Makefile hands PREFIX and DESTDIR on.
#
# usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
cmake=$1 build=$2 source=$3 version=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

check_install() {
  local prefix=$1 dest=$work/dest$2
  DESTDIR=$dest "$cmake" --install "$build" --prefix "$prefix" >"$work/install.out" 2>&1 \
    || { cat "$work/install.out" >&2; fail "cmake --install --prefix $prefix failed"; }
  local root=$dest$prefix
  local found expected
  found=$(cd "$dest" && find . -type f -o -type l | sort)
  expected=$(printf '%s\n' ".$prefix/bin/vortak" ".$prefix/share/man/man1/vortak.1" | sort)
  [ "$found" = "$expected" ] || fail "prefix $prefix: installed files are
$found
expected
$expected"
  [ -x "$root/bin/vortak" ] || fail "$root/bin/vortak is not executable"
  local said
  said=$("$root/bin/vortak" --version </dev/null | head -n 1) || fail "the installed vortak --version failed"
  [ "$said" = "vortak $version" ] || fail "the installed vortak --version says '$said', not 'vortak $version'"
  cmp -s "$root/share/man/man1/vortak.1" "$source/docs/vortak.1" \
    || fail "the installed man page differs from docs/vortak.1"
  echo "prefix $prefix: bin/vortak (vortak $version) and share/man/man1/vortak.1"
}

check_install /usr/local 1
check_install /opt/vortak 2

# The Makefile's recipe, not run (it would build again): PREFIX defaults to
# /usr/local, and PREFIX and DESTDIR given reach cmake --install.
if command -v make >/dev/null; then
  recipe=$(env -u MAKEFLAGS -u MFLAGS -u MAKEOVERRIDES -u MAKELEVEL -u PREFIX -u DESTDIR make -s -n -C "$source" install BUILD=the-build CMAKE=the-cmake 2>/dev/null | grep -e '--install' || true)
  case $recipe in
    *"DESTDIR=\"\" the-cmake --install the-build --prefix \"/usr/local\""*) ;;
    *) fail "make install does not run 'cmake --install BUILD --prefix /usr/local' by default: $recipe" ;;
  esac
  recipe=$(env -u MAKEFLAGS -u MFLAGS -u MAKEOVERRIDES -u MAKELEVEL -u PREFIX -u DESTDIR make -s -n -C "$source" install BUILD=the-build CMAKE=the-cmake PREFIX=/opt/x DESTDIR=/the/dest 2>/dev/null \
             | grep -e '--install' || true)
  case $recipe in
    *"DESTDIR=\"/the/dest\" the-cmake --install the-build --prefix \"/opt/x\""*) ;;
    *) fail "make install PREFIX=/opt/x DESTDIR=/the/dest runs: $recipe" ;;
  esac
  echo "make install hands PREFIX and DESTDIR to cmake --install"
fi
