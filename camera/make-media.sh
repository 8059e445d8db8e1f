#!/bin/sh
# Encodes the simulated camera's pictures from ffmpeg's lavfi test source, so
# that every byte it serves comes from a real encoder.
#
#   make-media.sh OUTDIR                       the default set (what the build runs)
#   make-media.sh OUTDIR WxH FPS INTRA-PERIOD  one MPEG-4 stream and its JPEGs on demand
#
# Layout under OUTDIR:
#   WxH/jpeg/001.jpg ... 025.jpg       25 distinct baseline JPEG pictures
#   WxH/r<FPS>-g<INTRA>.m4v            MPEG-4 Part 2 elementary stream (VOS/VO/VOL
#                                      before every I-VOP), a whole number of intra
#                                      periods long, so that looping keeps the period
#   stamp                              written last by the default set
set -eu

FFMPEG=${FFMPEG:-ffmpeg}
out=$1
shift

# Writes into a temporary name first: a camera started while another one is
# encoding the same stream must never load half a file.
encode_jpegs() { # size
  dir=$out/$1/jpeg
  [ -f "$dir/025.jpg" ] && return 0
  tmp=$(mktemp -d "$out/.jpeg.XXXXXX")
  "$FFMPEG" -nostdin -hide_banner -loglevel error -f lavfi -i "testsrc=size=$1:rate=25" \
    -frames:v 25 -q:v 4 -pix_fmt yuvj420p -y "$tmp/%03d.jpg"
  chmod 755 "$tmp"
  mkdir -p "$out/$1"
  rm -rf "$dir"
  mv "$tmp" "$dir"
}

encode_m4v() { # size fps intra-period
  file=$out/$1/r$2-g$3.m4v
  [ -f "$file" ] && return 0
  # At least two seconds, rounded up to whole intra periods.
  frames=$(( ($2 * 2 + $3 - 1) / $3 * $3 ))
  mkdir -p "$out/$1"
  tmp=$(mktemp "$out/$1/.m4v.XXXXXX")
  "$FFMPEG" -nostdin -hide_banner -loglevel error -f lavfi -i "testsrc=size=$1:rate=$2" \
    -frames:v "$frames" -c:v mpeg4 -g "$3" -bf 0 -q:v 5 -sc_threshold 1000000000 \
    -f m4v -y "$tmp"
  chmod 644 "$tmp"
  mv "$tmp" "$file"
}

mkdir -p "$out"
if [ $# -eq 0 ]; then
  for size in 640x480 320x240 1280x720 176x144; do
    encode_jpegs "$size"
    encode_m4v "$size" 25 25
  done
  date > "$out/stamp"
elif [ $# -eq 3 ]; then
  encode_jpegs "$1"
  encode_m4v "$1" "$2" "$3"
else
  echo "usage: $0 OUTDIR [WxH FPS INTRA-PERIOD]" >&2
  exit 2
fi
