#!/usr/bin/env bash
# The game program's start-up as a player meets it: run from an unrelated
# folder, it finds the installation beside itself.
# startup_test.sh BUILD_DIR
set -u
build=$1
tovask=$build/tovask
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The stand-in's scene runs until a shot ends it; the shot goes into build/.
mkdir "$work/build"
export HOME=$work XDG_DATA_HOME=$work/data
failures=0

# expect NAME STATUS PATTERN -- ARGS: exit status and a line matching PATTERN on stderr
expect() {
  local name=$1 status=$2 pattern=$3
  shift 4
  timeout 60 "$tovask" "$@" > "$work/out" 2> "$work/err"
  local got=$?
  if [ "$got" -ne "$status" ] || ! grep -q -E -- "$pattern" "$work/err"; then
    echo "FAIL $name: status $got (wanted $status)"
    sed 's/^/  | /' "$work/err" | head -20
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# expect_not NAME PATTERN -- ARGS: status 1 and no line matching PATTERN on stderr
expect_not() {
  local name=$1 pattern=$2
  shift 3
  timeout 60 "$tovask" "$@" > "$work/out" 2> "$work/err"
  local got=$?
  if [ "$got" -ne 1 ] || grep -q -E -- "$pattern" "$work/err"; then
    echo "FAIL $name: status $got"
    sed 's/^/  | /' "$work/err" | head -20
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect "missing image" 1 '^cannot open the disc image /nonexistent \(use --iso <file>\)$' -- --iso /nonexistent
expect "trailing --iso" 1 '^cannot load --iso$' -- --iso "$build/disc/game.iso" --iso
expect "another executable" 1 "^$build/samples/hello.elf is not an executable this port was made from: the European \(ZZEU_123.45\) or the Japanese \(ZZJP_678.90\) release, unmodified$" -- "$build/samples/hello.elf"

# No installation: the program alone in a folder, nothing in the working or
# data folders. Both failures say where the program looked and what installs
# the game; an image or executable named on the command line only fails.
mkdir "$work/alone" "$work/image"
cp "$tovask" "$work/alone/tovask"
cp "$build/disc/game.iso" "$work/image/game.iso"
lone="$work/alone/tovask"
places() { echo "^looked for $1 at disc/$1, $work/alone/disc/$1, $work/alone/../disc/$1, $work/data/tovask/disc/$1\$"; }
setup_line='^the game is not installed: tovask-setup installs it from a disc image of your own$'
tovask=$lone expect "no installation" 1 '^cannot open the disc image disc/game.iso \(use --iso <file>\)$' --
tovask=$lone expect "no installation: the places" 1 "$(places game.iso)" --
tovask=$lone expect "no installation: the installer" 1 "$setup_line" --
tovask=$lone expect "--iso without the executable" 1 '^cannot load disc/ZZEU_123.45$' -- --iso "$work/image/game.iso"
tovask=$lone expect "--iso without the executable: the places" 1 "$(places ZZEU_123.45)" -- --iso "$work/image/game.iso"
tovask=$lone expect "--iso without the executable: the installer" 1 "$setup_line" -- --iso "$work/image/game.iso"
tovask=$lone expect_not "a named image only fails" "$setup_line" -- --iso "$work/nonexistent.iso"
tovask=$lone expect_not "a named executable only fails" "$setup_line" -- --iso "$work/image/game.iso" "$work/none.elf"

# A FIFO is refused at once, not waited on for a writer.
mkfifo "$work/fifo.iso" "$work/fifo.elf"
expect "FIFO as the image" 1 "^cannot open the disc image $work/fifo.iso \(use --iso <file>\)$" -- --iso "$work/fifo.iso"
expect "FIFO as the executable" 1 "^cannot load $work/fifo.elf$" -- "$work/fifo.elf"

expect "European stand-in from the installation" 0 "^\[main +0\] loaded $build/disc/ZZEU_123.45, entry 00100000$" -- --shot 100
if [ -f "$work/data/tovask/memcard1/TOVASK/SAVE.BIN" ]; then
  echo "ok   the first run left its save in the data folder's card"
else
  echo "FAIL no save in $work/data/tovask/memcard1/TOVASK"
  failures=$((failures + 1))
fi
expect "its release description" 0 '^\[main +0\] Arvendel: The Vorhune \(Europe, ZZEU-12345\)$' -- --shot 100
expect "a later run loads the save" 0 '^\[mc +[0-9]+\] read /TOVASK/SAVE.BIN: 256 bytes at 0$' -- --shot 100
expect "Japanese stand-in named on the command line" 0 '^\[main +0\] Arvendel: Kaldor Vorhune Sorvatti \(Japan, ZZJP-67890\)$' -- --shot 100 "$build/disc/ZZJP_678.90"

[ "$failures" -eq 0 ]
