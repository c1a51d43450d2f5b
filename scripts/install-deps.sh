#!/usr/bin/env bash
# Installs what the tests need and this machine lacks; `make test` runs it
# first, .ci/run with --ci.
#
#   as root, with apt-get (Debian):  installs the missing packages with
#                                    apt-get install -y --no-install-recommends
#                                    (apt-get update once when that fails)
#   not root, with apt-get:          names the one apt-get install line to run
#                                    and exits 1, before anything is built
#   without apt-get:                 names what is missing and exits 0: the
#                                    tests that need it are skipped (without
#                                    GoogleTest, make test fails at its end)
#
# usage: install-deps.sh [--list] [--ci] [--root DIR]
#   --list      only print the missing packages, one a line; install nothing
#   --ci        also what .ci/run needs besides: CMake, g++, and clang with its
#               libFuzzer runtime for make fuzz
#   --root DIR  look for the files below DIR instead of / (the commands are
#               looked for on PATH all the same), for the script's own test
set -euo pipefail

list=0 ci=0 root=
while [ $# -gt 0 ]; do
  case $1 in
    --list) list=1 ;;
    --ci) ci=1 ;;
    --root) [ $# -ge 2 ] || { echo "install-deps.sh: --root needs a folder" >&2; exit 2; }
            root=$2; shift ;;
    *) echo "usage: install-deps.sh [--list] [--ci] [--root DIR]" >&2; exit 2 ;;
  esac
  shift
done

has_file() { [ -e "$root$1" ]; }
# Debian puts pgn-extract in /usr/games, which is often not on PATH.
has_command() { command -v "$1" >/dev/null 2>&1 || [ -x "$root/usr/games/$1" ]; }
has_fuzzer_runtime() { compgen -G "$root/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a" >/dev/null; }

# The Debian package, what it gives the build or the tests, and how it is
# found here: a header CMake's find_package or pkg-config finds, or a command
# a test runs (the test is skipped without it).
missing=() described=()
need() {  # need PACKAGE DESCRIPTION PROBE...
  local package=$1 description=$2
  shift 2
  "$@" || { missing+=("$package"); described+=("$description ($package)"); }
}
if [ "$ci" = 1 ]; then
  need cmake "CMake" has_command cmake
  need g++ "a C++20 compiler" has_command g++
fi
need libgtest-dev "GoogleTest" has_file /usr/include/gtest/gtest.h
need zlib1g-dev "zlib" has_file /usr/include/zlib.h
need libbz2-dev "libbz2" has_file /usr/include/bzlib.h
need liblzma-dev "liblzma" has_file /usr/include/lzma.h
need libzstd-dev "libzstd" has_file /usr/include/zstd.h
need pkg-config "pkg-config" has_command pkg-config
need python3 "Python 3" has_command python3
need pgn-extract "pgn-extract" has_command pgn-extract
need man-db "man" has_command man
need groff-base "groff" has_command groff
# The program is also run under qemu's emulation of an x86-64-v2 processor.
[ "$(uname -m)" != x86_64 ] || need qemu-user "qemu-x86_64" has_command qemu-x86_64
if [ "$ci" = 1 ]; then
  need clang "clang" has_command clang++
  need libclang-rt-14-dev "the libFuzzer runtime" has_fuzzer_runtime
fi

if [ "$list" = 1 ]; then
  [ ${#missing[@]} = 0 ] || printf '%s\n' "${missing[@]}"
  exit 0
fi
[ ${#missing[@]} -gt 0 ] || exit 0

if ! command -v apt-get >/dev/null; then
  names=$(printf ', %s' "${described[@]}")
  echo "install-deps.sh: this machine lacks ${names#, }; the tests that need them are" \
       "skipped (without GoogleTest, make test fails at its end)"
  exit 0
fi
if [ "$EUID" != 0 ]; then
  echo "install-deps.sh: the tests need packages this machine lacks. As root, run" >&2
  echo "  apt-get install ${missing[*]}" >&2
  echo "and make test again (or make test INSTALL_DEPS=0 to go on without them)." >&2
  exit 1
fi
echo "install-deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_install() { apt-get install -y --no-install-recommends "${missing[@]}" </dev/null; }
apt_install || { apt-get update </dev/null && apt_install; } || {
  echo "install-deps.sh: apt-get could not install ${missing[*]}" >&2
  exit 1
}
# A package that installed but gave nothing this script looks for.
args=(--list)
[ "$ci" = 0 ] || args+=(--ci)
[ -z "$root" ] || args+=(--root "$root")
left=$("$BASH" "$0" "${args[@]}")
[ -z "$left" ] || { echo "install-deps.sh: still missing after apt-get install:" $left >&2; exit 1; }
