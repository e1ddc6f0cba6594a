#!/bin/sh
# --compile-vu of both stages, each against a fresh cache: the first stage
# compiles every program of the stand-in once and nothing on a second run; the
# final program has every one built in and compiles nothing.
#   compile_vu_test.sh STAGE1 FINAL SOURCES   (SOURCES: the source tree's root)
set -u
stage1=$1 final=$2 sources=$3
unset TOVASK_VUJIT
cache=$(mktemp -d) || exit 1
trap 'rm -rf "$cache"' EXIT
fail() {
  echo "$*"
  exit 1
}
out=$(XDG_CACHE_HOME=$cache/a "$stage1" --sources "$sources" -q --compile-vu) || fail "first run failed: $out"
n=${out%% *}
[ "$n" -gt 0 ] 2>/dev/null && [ "$out" = "$n VU1 programs, $n compiled now" ] || fail "first run: $out"
out=$(XDG_CACHE_HOME=$cache/a "$stage1" --sources "$sources" -q --compile-vu) || fail "second run failed: $out"
[ "$out" = "$n VU1 programs, 0 compiled now" ] || fail "second run: $out"
out=$(XDG_CACHE_HOME=$cache/b "$final" --sources "$sources" -q --compile-vu) || fail "final program failed: $out"
[ "$out" = "$n VU1 programs, 0 compiled now" ] || fail "final program: $out"
[ -z "$(find "$cache/b" -name '*.c')" ] || fail "the final program wrote programs to compile"
echo "$n VU1 programs"
