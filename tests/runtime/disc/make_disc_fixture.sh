#!/usr/bin/env bash
# Test disc images: a small ISO 9660 tree in all four sector layouts.
# make_disc_fixture.sh OUTDIR ISO_LAYOUT_TOOL
set -euo pipefail
out=$1
layout=$2
rm -rf "$out" && mkdir -p "$out/tree/DATA/DEEP"
printf 'BOOT2 = cdrom0:\\ZZJP_678.90;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n' > "$out/tree/SYSTEM.CNF"
printf 'hello from the disc' > "$out/tree/DATA/DEEP/FILE.BIN"
# Enough names that the root directory spans more than one sector.
for i in $(seq -w 1 90); do printf '%s' "$i" > "$out/tree/F$i.TXT"; done
xorriso -as mkisofs -quiet -iso-level 1 --norock -V TOVASK_TEST -o "$out/disc.iso" "$out/tree" 2>/dev/null
"$layout" "$out/disc.iso" "$out/disc-mode1.img" 2352 16
"$layout" "$out/disc.iso" "$out/disc-mode2.img" 2352 24
"$layout" "$out/disc.iso" "$out/disc-2448.img" 2448 0
