#!/bin/sh
# Regenerates the test media of tests/data/{mpeg4,jpeg,rtp} from ffmpeg's test
# sources, ImageMagick and exiftool (Debian: ffmpeg, imagemagick,
# libimage-exiftool-perl). Run by hand when a case is added; the outputs are
# committed, so the tests need none of these tools. Everything is kept tiny
# (flat colours, high quantiser) so the whole set stays a few tens of KB.
# The RTP capture goes over loopback only (127.0.0.1), one bounded stream.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
data=$(dirname "$here")
ff="ffmpeg -hide_banner -loglevel error -y"

# MPEG-4 Part 2 elementary streams (VOS, VO, VOL, then VOPs) at several sizes.
# Flat colour keeps even 1280x720 a few hundred bytes.
for size in 176x144 640x480 1280x720 642x482 8x8; do
  $ff -f lavfi -i "color=c=0x3060a0:size=$size:rate=25" -frames:v 2 -c:v mpeg4 -q:v 31 -f m4v \
      "$data/mpeg4/color_$size.m4v"
done
# NTSC rate: vop_time_increment_resolution 30000, 15-bit increments.
$ff -f lavfi -i "color=c=gray:size=320x240:rate=30000/1001" -frames:v 1 -c:v mpeg4 -q:v 31 -f m4v \
    "$data/mpeg4/ntsc_320x240.m4v"
# Extended pixel aspect ratio (aspect_ratio_info 0xF, par 5:3).
$ff -f lavfi -i "color=c=gray:size=352x288:rate=25" -vf setsar=5/3 -frames:v 1 -c:v mpeg4 -q:v 31 -f m4v \
    "$data/mpeg4/par_5_3_352x288.m4v"
# A standard pixel aspect ratio (12:11, aspect_ratio_info 2).
$ff -f lavfi -i "color=c=gray:size=352x288:rate=25" -vf setsar=12/11 -frames:v 1 -c:v mpeg4 -q:v 31 -f m4v \
    "$data/mpeg4/par_12_11_352x288.m4v"
# A moving picture with I, P and B VOPs (low_delay 0 in the VOL).
$ff -f lavfi -i "testsrc=size=176x144:rate=25" -frames:v 6 -g 3 -bf 1 -c:v mpeg4 -q:v 20 -f m4v \
    "$data/mpeg4/testsrc_ipb_176x144.m4v"

# JPEG: baseline (SOF0) from ffmpeg, progressive (SOF2) from ImageMagick, and a
# picture whose EXIF (APP1) carries a thumbnail with its own, smaller SOF.
$ff -f lavfi -i "testsrc=size=160x120:rate=1" -frames:v 1 -q:v 20 "$data/jpeg/baseline_160x120.jpg"
convert "$data/jpeg/baseline_160x120.jpg" -resize 200x150! -interlace JPEG -quality 30 \
    "$data/jpeg/progressive_200x150.jpg"
$ff -f lavfi -i "testsrc=size=16x12:rate=1" -frames:v 1 -q:v 20 /tmp/lvp-thumb-$$.jpg
convert -size 321x241 xc:gray60 -quality 30 "$data/jpeg/exif_thumb_321x241.jpg"
exiftool -q -overwrite_original "-ThumbnailImage<=/tmp/lvp-thumb-$$.jpg" -Make=Test \
    "$data/jpeg/exif_thumb_321x241.jpg"
rm -f /tmp/lvp-thumb-$$.jpg

# RTP: ffmpeg's RFC 3016 packetiser sending a small I/P stream to a listener
# on loopback, sequence numbers starting just below the wrap at 65535. The
# capture file is a list of records: 16-bit big-endian length, datagram.
# ffmpeg picks a random RTP timestamp base and NTP time: after regenerating,
# take the new sender report values into rtcp_test.cpp.
$ff -f lavfi -i "testsrc=size=176x144:rate=25" -frames:v 8 -g 4 -bf 0 -c:v mpeg4 -q:v 12 -f m4v \
    /tmp/lvp-rtp-$$.m4v
/usr/bin/python3 "$here/capture_rtp.py" "$data/rtp/mpeg4_176x144" \
    $ff -re -i /tmp/lvp-rtp-$$.m4v -c copy -f rtp -payload_type 96 -ssrc 305441741 -seq 65528 \
    -sdp_file "$data/rtp/mpeg4_176x144.sdp" "rtp://127.0.0.1:PORT?pkt_size=300"
rm -f /tmp/lvp-rtp-$$.m4v
