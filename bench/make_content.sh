#!/usr/bin/env bash
# Makes the benchmarks' DASH content with ffmpeg, once: H.264 (x264, a key
# frame every 2 s, B-frames) + AAC, 2 s segments, a static manifest with
# relative URLs only. Usage:
#   bench/make_content.sh OUTDIR [WIDTHxHEIGHT, default 1280x720] [seconds, default 60]
# Leaves OUTDIR alone when it already holds the content of these arguments.
set -euo pipefail
out=$1
size=${2:-1280x720}
seconds=${3:-60}
stamp="$size $seconds"
if [[ -f "$out/manifest.mpd" && "$(cat "$out/.made" 2>/dev/null)" == "$stamp" ]]; then
  exit 0
fi
rm -rf "$out"
mkdir -p "$out"
# A moving pattern, so the encoder has real work and the decoder real frames.
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=$size:rate=30:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
  -map 0:v -map 1:a -c:v libx264 -preset veryfast -profile:v main -pix_fmt yuv420p -b:v 3M \
  -g 60 -keyint_min 60 -sc_threshold 0 -bf 2 -c:a aac -b:a 128k -ac 2 \
  -f dash -seg_duration 2 -use_template 1 -use_timeline 0 \
  -adaptation_sets "id=0,streams=v id=1,streams=a" "$out/manifest.mpd"
echo "$stamp" >"$out/.made"
