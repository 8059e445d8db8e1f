#!/usr/bin/env bash
# Benchmark (prints figures, passes or fails on none): connect to the first
# usable sample against GStreamer's RTSP server whose UDP is dropped by a
# firewall rule (tests/servers/drop-udp.sh: an nftables table of its own,
# removed at the end), on a camera address other than 127.0.0.1.
#
#   bench/rtsp-udp-dropped.sh [--repeat N]      (scripts/bench --only udp-dropped)
#
# Clients, each REPEAT times against the same server in the same run:
#   ours in process   lvp-latency.exe: the product's client and our component,
#                     just before Start() (which connects) to the saved sample
#   ours, process     the same program as a whole process under Wine
#   GStreamer         gst-launch-1.0 rtspsrc with its default settings, to the
#                     first depayloaded picture in a file
#   ffmpeg            ffmpeg -frames:v 1 -c copy, given at most 40 s
# Needs root, nft and setpriv (as the firewall rule does), and the trees
# scripts/bench builds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# shellcheck source=../scripts/lib/wine-env.sh
. scripts/lib/wine-env.sh
# shellcheck source=../scripts/lib/camera.sh
. scripts/lib/camera.sh
repeat=3
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat) repeat=$2; shift ;;
    *) echo "rtsp-udp-dropped: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ "$repeat" -ge 1 ] && [ "$repeat" -le 20 ] || { echo "rtsp-udp-dropped: --repeat is 1..20" >&2; exit 2; }
win=$top/${LVP_WIN_BUILD:-build/win}
exe=$win/bench/win/lvp-latency.exe
component=$win/component/com/mediaparser.dll
for f in "$exe" "$component"; do [ -e "$f" ] || { echo "rtsp-udp-dropped: $f was not built" >&2; exit 1; }; done
tests/servers/drop-udp.sh --check || { echo "rtsp-udp-dropped: no firewall rule can be made here (root, nft, setpriv)" >&2; exit 1; }

run=$win/bench-udp-dropped
rm -rf "$run"
mkdir -p "$run"
address=127.77.0.30 port=18600
url=rtsp://$address:$port/mpeg4/1/media.amp

server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  lvp_wine_stop
}
trap cleanup EXIT
tests/servers/drop-udp.sh tests/servers/rtsp-server.py --address "$address" --port "$port" --size 640x480 \
  --max-seconds 600 >"$run/server.log" 2>&1 &
server_pid=$!
lvp_wait_listening "$run/server.log" "$server_pid" || { echo "rtsp-udp-dropped: the server did not start" >&2; cat "$run/server.log"; exit 1; }
lvp_wine_start "${LVP_WIN_BUILD:-build/win}"
lvp_register_component "$component"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
results=$run/results.txt
: >"$results"
timed() { # name outfile limit command...
  local name=$1 outfile=$2 limit=$3 s e rc=0
  shift 3
  rm -f "$outfile"
  s=$EPOCHREALTIME
  timeout "$limit" "$@" >>"$run/$name.log" 2>&1 || rc=$?
  e=$EPOCHREALTIME
  local ok=0
  [ "$rc" != 124 ] && [ -s "$outfile" ] && ok=1
  echo "$name $(echo "($e - $s) * 1000" | bc -l) $ok" >>"$results"
}

(cd "$run" && timeout 300 wine "$exe" --address "$address" --port "$port" --stream 1 --repeat "$repeat" \
   >"$run/inprocess.txt" 2>&1) || echo "rtsp-udp-dropped: not every in-process capture saved (see $run/inprocess.txt)" >&2
for i in $(seq 1 "$repeat"); do
  d=$run/wine && mkdir -p "$d"
  (cd "$d" && timed ours.process "$d/214_640480_1.bin" 60 wine "$exe" --address "$address" --port "$port" --stream 1 --repeat 1)
  # identity sends end-of-stream in place of buffer 2: one picture reaches the file.
  timed gst "$run/gst.m4v" 60 gst-launch-1.0 -q rtspsrc location="$url" ! rtpmp4vdepay \
    ! identity eos-after=2 ! filesink location="$run/gst.m4v"
  timed ffmpeg "$run/ffmpeg.m4v" 40 ffmpeg -nostdin -hide_banner -loglevel error -i "$url" \
    -frames:v 1 -c copy -f m4v -y "$run/ffmpeg.m4v"
done

echo
echo "== Connect to first usable sample, GStreamer's RTSP server on $address with its UDP dropped, $repeat repetitions"
printf '  %-52s %12s %8s\n' "client" "median ms" "got it"
in_med=$(awk '$1 == "capture" && $10 == 1 { print $6 }' "$run/inprocess.txt" | median)
in_ok=$(awk '$1 == "capture" && $10 == 1' "$run/inprocess.txt" | wc -l)
printf '  %-52s %12s %8s\n' "ours in process (Start() incl. connect -> saved)" "$in_med" "$in_ok/$repeat"
for name in ours.process gst ffmpeg; do
  case $name in
    ours.process) label="ours, lvp-latency.exe under Wine (whole process)" ;;
    gst) label="GStreamer gst-launch-1.0 rtspsrc (defaults, process)" ;;
    ffmpeg) label="ffmpeg -frames:v 1 -c copy (40 s limit, process)" ;;
  esac
  med=$(awk -v n="$name" '$1 == n && $3 == 1 { print $2 }' "$results" | median)
  ok=$(awk -v n="$name" '$1 == n && $3 == 1' "$results" | wc -l)
  if [ "$ok" = 0 ]; then med="none"; else med=$(printf '%.1f' "$med"); fi
  printf '  %-52s %12s %8s\n' "$label" "$med" "$ok/$repeat"
done
