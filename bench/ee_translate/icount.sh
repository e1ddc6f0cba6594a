#!/bin/sh
# Counts, under callgrind, the instructions that each case of translated_bench
# executes natively and translated, and prints their ratio. The counts are the
# same for the same build whatever else the machine is doing, so the effect of
# a change on the translated code shows exactly where timings spread by
# several percent. The translated side counts everything ee_call runs (the
# code and the runtime calls it makes), the native side the kernel's function;
# the first call, which builds the runtime's call index, is counted too.
# usage: icount.sh [-n calls] translated_bench [case ...]   (default: every case)
set -eu
calls=3
if [ "${1:-}" = "-n" ]; then calls=$2; shift 2; fi
[ $# -ge 1 ] || { echo "usage: $0 [-n calls] translated_bench [case ...]" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "icount.sh: valgrind is not installed" >&2; exit 2; }
bench=$1
shift
[ $# -ge 1 ] || set -- k_checksum k_matmul k_sort k_vecmath k_bytecopy k_state k_tree k_simd synthetic
# The instructions of one side of case $1, counted in the function $2 and
# what it calls; fails when the case does not run or its results differ.
count() {
    out=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null --collect-atstart=no --toggle-collect="$2" \
        "$bench" --count "$1" "$calls" 2>&1) || { printf '%s\n' "$out" | grep -v '^==' >&2; return 1; }
    printf '%s\n' "$out" | awk '/Collected :/ { n = $4 } END { if (n == "") exit 1; print n }'
}
printf "%-12s %14s %14s %8s   (instructions in %s calls)\n" kernel native translated ratio "$calls"
for c in "$@"; do
    case $c in
    synthetic) fn=synth_run ;;
    k_simd) fn='k_simd_native*' ;;
    *) fn=$c ;;
    esac
    n=$(count "$c" "$fn") || { echo "icount.sh: $c did not run" >&2; exit 1; }
    t=$(count "$c" ee_call) || { echo "icount.sh: $c did not run" >&2; exit 1; }
    awk -v c="$c" -v n="$n" -v t="$t" 'BEGIN { printf "%-12s %14d %14d %8.2f\n", c, n, t, t / n }'
done
