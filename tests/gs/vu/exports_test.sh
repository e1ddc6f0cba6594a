#!/usr/bin/env bash
# exports_test.sh LIST PROGRAM: every name of LIST is a defined dynamic symbol of PROGRAM.
set -u
list=$1 program=$2
symbols=$(nm -D --defined-only "$program" | awk '{ print $NF }') || exit 1
names=$(grep -E '^[A-Za-z_][A-Za-z0-9_]*$' "$list")
[ -n "$names" ] || { echo "no names in $list"; exit 1; }
missing=0
for name in $names; do
  if grep -qx -- "$name" <<< "$symbols"; then
    echo "ok   $name"
  else
    echo "FAIL $name is not exported by $program"
    missing=$((missing + 1))
  fi
done
[ "$missing" -eq 0 ]
