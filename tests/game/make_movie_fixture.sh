#!/usr/bin/env bash
# Test disc images for the movie player, plain and with raw 2352-byte sectors:
# a 2-second 64x48 movie with sound whose timestamps start at 10 s, one
# whose sound changes its layout and rate halfway, three short silent ones at
# and past the largest picture size, two whose width is no multiple of 16,
# and a text file.
# make_movie_fixture.sh OUTDIR ISO_LAYOUT_TOOL
set -euo pipefail
out=$1
layout=$2
rm -rf "$out" && mkdir -p "$out/tree"
ffmpeg -v error -nostdin -f lavfi -i testsrc=size=64x48:rate=30:duration=2 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 \
  -c:v mpeg2video -c:a mp2 -ac 2 -output_ts_offset 10 -f mpeg "$out/tree/MOVIE.MPG"
# One second with stereo sound at 48 kHz, then one with mono sound at 32 kHz.
ffmpeg -v error -nostdin -f lavfi -i testsrc=size=64x48:rate=30:duration=1 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 \
  -c:v mpeg2video -c:a mp2 -ac 2 -f mpeg "$out/stereo.mpg"
ffmpeg -v error -nostdin -f lavfi -i testsrc=size=64x48:rate=30:duration=1 \
  -f lavfi -i sine=frequency=440:sample_rate=32000:duration=1 \
  -c:v mpeg2video -c:a mp2 -ac 1 -b:a 64k -output_ts_offset 1 -f mpeg "$out/mono.mpg"
cat "$out/stereo.mpg" "$out/mono.mpg" > "$out/tree/TWOSOUND.MPG"
for m in EDGE:1920x1080 WIDE:1936x16 TALL:16x1088; do
  ffmpeg -v error -nostdin -f lavfi -i testsrc=size=${m#*:}:rate=10:duration=0.3 \
    -c:v mpeg2video -f mpeg "$out/tree/${m%%:*}.MPG"
done
# Pictures whose width is no multiple of 16, each row one shade.
for m in NARROW:40x30 SMALL:10x8; do
  ffmpeg -v error -nostdin -f lavfi -i "nullsrc=size=${m#*:}:rate=10:duration=0.3,geq=lum='16+7*Y':cb=128:cr=128" \
    -c:v mpeg2video -qscale:v 1 -f mpeg "$out/tree/${m%%:*}.MPG"
done
printf 'not a movie at all, only a few words of text\n' > "$out/tree/README.TXT"
xorriso -as mkisofs -quiet -iso-level 1 --norock -V TOVASK_MOVIE -o "$out/disc.iso" "$out/tree" 2>/dev/null
"$layout" "$out/disc.iso" "$out/disc-mode1.img" 2352 16
