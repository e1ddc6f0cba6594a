#!/bin/sh
# Runs translated_bench builds in turn, several times each, and prints per
# kernel each run's ratio and the spread (max/min - 1): how far one run's
# figures hold. Several builds are interleaved run by run, so that they see
# the same machine. Pinning or fixed addresses: run this under taskset or
# setarch -R, which the benchmark inherits.
# usage: spread.sh [-n runs] translated_bench...
set -eu
runs=20
if [ "${1:-}" = "-n" ]; then runs=$2; shift 2; fi
[ $# -ge 1 ] || { echo "usage: $0 [-n runs] translated_bench..." >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "load before: $(uptime | sed 's/.*load average: //')"
i=0
while [ $i -lt "$runs" ]; do
    b=0
    for bench in "$@"; do
        "$bench" | awk -v run=$i '
            /best of [0-9]+ samples/ { for (f = 1; f < NF; f++) if ($f == "of") { print run, "(samples)", $(f + 1); break } }
            NF >= 5 && $5 ~ /^[0-9.]+$/ { print run, $1, $5 }' >>"$out/$b"
        b=$((b + 1))
    done
    i=$((i + 1))
done
echo "load after:  $(uptime | sed 's/.*load average: //')"
b=0
for bench in "$@"; do
    echo "$bench, $runs runs:"
    awk '
    { k = $2; r = $3 + 0; if (!(k in n)) { order[++m] = k; lo[k] = r; hi[k] = r }
      v[k, n[k]++] = $3; s[k] += r; if (r < lo[k]) lo[k] = r; if (r > hi[k]) hi[k] = r }
    END {
      printf "%-12s %6s %6s %6s %7s  each run\n", "kernel", "min", "mean", "max", "spread"
      for (i = 1; i <= m; i++) {
        k = order[i]; line = ""
        for (j = 0; j < n[k]; j++) line = line " " v[k, j]
        printf "%-12s %6.2f %6.2f %6.2f %6.1f%% %s\n", k, lo[k], s[k] / n[k], hi[k], (hi[k] / lo[k] - 1) * 100, line
      }
    }' "$out/$b"
    b=$((b + 1))
done
