#!/usr/bin/env bash
# The first-stage game program (every VU1 program goes through the compile
# service) with a broken compiler first on PATH or a damaged cache, each case
# in a cache folder of its own: the game starts and runs to its end, gcc's own
# messages stay off its output, and no compiler process outlives it. Then
# --gen-vu, which needs neither gcc nor a cache.
#   broken_gcc_test.sh STAGE1 SOURCES   (SOURCES: the source tree's root)
set -u
stage1=$1
sources=$2
work=$(mktemp -d) || exit 1
pids=$work/pids
# Only a process that runs in this test's folder is one of its fake compilers.
stop() {
  case $(readlink "/proc/$1/cwd" 2>/dev/null) in
  "$work" | "$work (deleted)") kill -9 "$1" 2>/dev/null ;;
  esac
}
cleanup() {
  if [ -f "$pids" ]; then
    while read -r pid; do stop "$pid"; done < "$pids"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
# The scene runs until the shot ends it; the shot goes into build/.
mkdir build bin
export HOME=$work XDG_DATA_HOME=$work/data ASAN_OPTIONS=detect_leaks=0
unset TOVASK_VUJIT
failures=0
fail() {
  echo "FAIL $*"
  sed 's/^/  | /' "$work/err" | tail -20
  failures=$((failures + 1))
}

# fake_gcc VERSION_BODY COMPILE_BODY: bin/gcc, first on PATH in the runs below.
fake_gcc() {
  printf '#!/bin/sh\nif [ "$1" = --version ]; then %s; fi\n%s\n' "$1" "$2" > bin/gcc
  chmod 755 bin/gcc
}
answer="echo 'gcc (fake) 1.0'; exit 0"
# Leaves its own id and a child's in the pids file, then hangs with the child.
hang='sleep 100000 & echo $! >> "'"$pids"'"; echo $$ >> "'"$pids"'"; wait'

# A process is gone when it no longer exists or only waits to be reaped.
gone() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}

# every_compiler_gone NAME: the pids file's processes end within a generous
# time (a loaded machine may take a moment to reap them).
every_compiler_gone() {
  local pid left k
  [ -s "$pids" ] || { fail "$1: the fake compiler never ran"; return; }
  for k in $(seq 600); do
    left=""
    while read -r pid; do gone "$pid" || left="$left $pid"; done < "$pids"
    [ -z "$left" ] && break
    sleep 0.1
  done
  if [ -n "$left" ]; then
    fail "$1: compiler processes$left still run after the game ended"
    for pid in $left; do stop "$pid"; done
  fi
  : > "$pids"
}

# game NAME CACHE [OPTIONS]: the game runs to the end of its shot.
game() {
  local name=$1 cache=$2
  shift 2
  PATH="$work/bin:$PATH" XDG_CACHE_HOME=$cache /usr/bin/timeout 120 "$stage1" --sources "$sources" "$@" --shot 60 > "$work/out" 2> "$work/err"
  local status=$?
  [ "$status" -eq 0 ] || fail "$name: status $status"
  [ "$status" -eq 0 ]
}

# 1. gcc hangs on --version: the start never waits on it.
fake_gcc "$hang" "exit 1"
game "hanging --version" "$work/c1" -q && echo "ok   hanging --version"
every_compiler_gone "hanging --version"

# 2. gcc hangs while compiling: the game ends, and every compile with it.
fake_gcc "$answer" "$hang"
game "hanging compile" "$work/c2" -q && echo "ok   hanging compile"
every_compiler_gone "hanging compile"

# 3. gcc fails with its own error lines: they go to the compile's log; the
# game's output has one line of ours per program.
fake_gcc "$answer" "echo 'collect2: error: ld returned 1 exit status' >&2; exit 1"
if game "failing compile" "$work/c3"; then
  if grep -q collect2 "$work/err" "$work/out"; then
    fail "failing compile: gcc's messages on the game's output"
  elif ! grep -q "^\[vujit.*\] compiling .* failed (gcc exited with status 1; its messages are in .*\.log)$" "$work/err"; then
    fail "failing compile: no line of the service's"
  elif ! grep -rqs "collect2: error" "$work/c3"; then
    fail "failing compile: gcc's messages not in the compile's log"
  else
    echo "ok   failing compile"
  fi
fi

# 4. Objects cut short in the cache (as a power loss could leave them) are
# refused, removed and compiled again, with the system's gcc.
rm -f bin/gcc
out=$(XDG_CACHE_HOME=$work/c4 timeout 600 "$stage1" --sources "$sources" -q --compile-vu 2> "$work/err")
objects=$(find "$work/c4" -name '*.so' | wc -l)
if [ "$objects" -eq 0 ]; then
  fail "damaged cache: --compile-vu left no objects ($out)"
else
  find "$work/c4" -name '*.so' -exec truncate -s 4096 {} +
  if game "damaged cache" "$work/c4"; then
    if grep -q "can't load .*: a segment past the end of the file" "$work/err"; then
      echo "ok   damaged cache"
    else
      fail "damaged cache: the cut objects were not refused"
    fi
  fi
fi

# 5. --gen-vu writes text only: no gcc on PATH, a hanging one, a cache
# folder that is refused.
gen() {
  local name=$1 path=$2 cache=$3
  rm -rf "$work/gen"
  mkdir "$work/gen"
  PATH=$path XDG_CACHE_HOME=$cache /usr/bin/timeout 120 "$stage1" --sources "$sources" -q --gen-vu "$work/gen" > "$work/out" 2> "$work/err"
  local status=$? files
  files=$(find "$work/gen" -name 'vu_*.c' | wc -l)
  if [ "$status" -ne 0 ] || [ "$files" -ne 17 ] || ! grep -q "VU1 programs written into" "$work/out"; then
    fail "--gen-vu $name: status $status, $files files"
  else
    echo "ok   --gen-vu $name"
  fi
}
gen "without gcc" /nonexistent "$work/c5"
fake_gcc "$hang" "$hang"
gen "with a hanging gcc" "$work/bin:$PATH" "$work/c6"
mkdir -m 0777 "$work/open"
chmod 0777 "$work/open"
gen "with a refused cache" "$PATH" "$work/open"
[ -s "$pids" ] && fail "--gen-vu ran gcc"

[ "$failures" -eq 0 ]
