#!/usr/bin/env bash
# Benchmark (prints figures, passes or fails on none): the first pictures
# from GStreamer's RTSP server over RTP/UDP on two cores under CPU load, and
# where the packets of a damaged one went.
#
#   bench/two-core-loss.sh [--runs N] [--load N] [--size WxH] [--server-cores LIST]
#                                                    (scripts/bench --two-core)
#
# Runs itself in a network namespace of its own (its kernel counters are then
# this run's alone) and pinned to cores 0 and 1 with N busy loops beside it
# (default 4, each ended after the run or 20 minutes at the latest). Each
# run is one component test as ctest runs it (CameraTest.
# StartReturnsWithTheFirstPictureDelivered against tests/servers/rtsp-server.py,
# a fresh server per run, 320x240 as the test has it, or --size) with the
# debugger output on. --server-cores runs the server on other cores (taskset
# LIST), so that only the receiver is starved. It counts:
#   wire     RTP packets to the client's port that went over lo, and the
#            sequence numbers missing between the first and the last
#            (bench/rtp-wire.py; lost by the sender before its kernel)
#   peak     the most KiB seen waiting in the client's RTP socket (its
#            receive buffer as the kernel counts it; 10 ms samples)
#   rcvbuf   the namespace's Udp RcvbufErrors (/proc/net/snmp): datagrams the
#            kernel dropped because a receive buffer was full
#   sndbuf   Udp SndbufErrors: sends refused for a full send buffer
#   taken    RTP our component took (its counters line)
#   qdrop    pictures our component dropped from its queues (the same line)
#   damaged  the test's failures on a sample of type 273 (a picture with a gap)
# and whether the test passed. Needs root (namespace, packet socket) and the
# trees scripts/bench builds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
runs=20 load=4 size=320x240 server_cores=
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --load) load=$2; shift ;;
    --size) size=$2; shift ;;
    --server-cores) server_cores=$2; shift ;;
    *) echo "two-core-loss: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
# Bounded: every run sends one stream for a few seconds.
[ "$runs" -ge 1 ] && [ "$runs" -le 200 ] || { echo "two-core-loss: --runs is 1..200" >&2; exit 2; }
[ "$load" -ge 0 ] && [ "$load" -le 16 ] || { echo "two-core-loss: --load is 0..16" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "two-core-loss: needs root (a network namespace, a packet socket)" >&2; exit 1; }

if [ "${LVP_TWO_CORE_INSIDE:-0}" != 1 ]; then
  LVP_TWO_CORE_INSIDE=1 exec unshare -n taskset -c 0,1 "$0" --runs "$runs" --load "$load" --size "$size" \
    ${server_cores:+--server-cores "$server_cores"}
fi
ip link set lo up

# shellcheck source=../scripts/lib/wine-env.sh
. scripts/lib/wine-env.sh
# shellcheck source=../scripts/lib/camera.sh
. scripts/lib/camera.sh
win=${LVP_WIN_BUILD:-build/win}
[[ $win == /* ]] || win=$top/$win
tests_exe=$win/tests/component/com/mediaparser_component_tests.exe
component=$win/component/com/mediaparser.dll
for f in "$tests_exe" "$component"; do [ -e "$f" ] || { echo "two-core-loss: $f was not built" >&2; exit 1; }; done

run=$win/bench-two-core
rm -rf "$run/runs"
mkdir -p "$run/runs"
address=127.77.0.100

load_pids=() server_pid= wire_pid=
stop_pid() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  set +e
  local pid
  for pid in ${load_pids[@]+"${load_pids[@]}"}; do stop_pid "$pid"; done
  stop_pid "$server_pid"
  stop_pid "$wire_pid"
  lvp_wine_stop
}
trap cleanup EXIT

# A prefix of its own, with its wineserver started in this namespace (Wine's
# sockets are the wineserver's).
lvp_wine_start "$run"
lvp_register_component "$component"

for _ in $(seq 1 "$load"); do
  timeout 1200 sh -c 'while :; do :; done' &
  load_pids+=("$!")
done

udp_counter() { # name -> value from the namespace's Udp: lines
  awk -v name="$1" '$1 == "Udp:" && !header { for (i = 2; i <= NF; i++) col[$i] = i; header = 1; next }
                    $1 == "Udp:" && header { print $col[name]; exit }' /proc/net/snmp
}

row() { printf '%-4s %-5s %6s %8s %6s %7s %7s %6s %6s %8s\n' "$@"; }
row run test wire missing peak rcvbuf sndbuf taken qdrop damaged >"$run/table.txt"
for i in $(seq 1 "$runs"); do
  d=$run/runs/$i
  mkdir -p "$d"
  rcv0=$(udp_counter RcvbufErrors) snd0=$(udp_counter SndbufErrors)
  /usr/bin/python3 bench/rtp-wire.py --out "$d/wire.txt" --max-seconds 120 >"$d/wire.log" 2>&1 &
  wire_pid=$!
  for _ in $(seq 1 100); do grep -q capturing "$d/wire.log" && break; sleep 0.05; done
  server_pin=()
  [ -z "$server_cores" ] || server_pin=(taskset -c "$server_cores")
  ${server_pin[@]+"${server_pin[@]}"} /usr/bin/python3 tests/servers/rtsp-server.py --address "$address" --port 0 \
    --size "$size" --max-seconds 120 \
    >"$d/server.log" 2>&1 </dev/null &
  server_pid=$!
  lvp_wait_listening "$d/server.log" "$server_pid" || { echo "two-core-loss: the server did not start" >&2; cat "$d/server.log"; exit 1; }
  port=$(awk '/^listening/ { print $3; exit }' "$d/server.log")
  status=pass
  LVP_STREAM=mpeg4 LVP_CAMERA_ADDRESS=$address LVP_CAMERA_PORT=$port WINEDEBUG=+debugstr \
    timeout 120 wine "$tests_exe" --gtest_filter=CameraTest.StartReturnsWithTheFirstPictureDelivered \
    >"$d/client.log" 2>&1 </dev/null || status=FAIL
  stop_pid "$server_pid"; server_pid=
  stop_pid "$wire_pid"; wire_pid=
  rcv=$(($(udp_counter RcvbufErrors) - rcv0)) snd=$(($(udp_counter SndbufErrors) - snd0))
  # The client's RTP port: the stream with the most packets (RTCP is not counted).
  read -r wire missing rtp_port < <(awk '$1 == "wire" && $7 > best { best = $7; m = $13; p = $3 }
                                      END { print best + 0, m + 0, p + 0 }' "$d/wire.txt")
  peak=$(awk -v p="$rtp_port" '$1 == "socket" && $3 == p { printf "%.0f", $5 / 1024 }' "$d/wire.txt")
  taken=$(sed -n 's/.*RTP taken \([0-9]*\),.*/\1/p' "$d/client.log" | tail -n 1)
  qdrop=$(sed -n 's/.*pictures dropped \([0-9]*\).*/\1/p' "$d/client.log" | tail -n 1)
  damaged=$(grep -c 'Which is: 273' "$d/client.log" || true)
  row "$i" "$status" "$wire" "$missing" "${peak:-0}" "$rcv" "$snd" "${taken:--}" "${qdrop:--}" "$damaged" >>"$run/table.txt"
done

echo
echo "== First pictures from GStreamer's RTSP server over UDP, $size, cores 0-1, $load busy loops," \
  "server on cores ${server_cores:-0-1}, $runs runs"
cat "$run/table.txt"
awk 'NR > 1 { n++; if ($2 == "FAIL") f++; if ($10 > 0) d++; w += $3; m += $4; if ($5 > p) p = $5; r += $6; s += $7
             if ($8 != "-") t += $8; if ($9 != "-") q += $9 }
     END { printf "  %d runs: %d failed, %d with a damaged picture; packets on the wire %d, missing there %d; " \
                  "peak in our socket %d KiB; dropped by a full receive buffer %d, refused sends %d; taken by us %d, " \
                  "pictures dropped from our queues %d\n", n, f, d, w, m, p, r, s, t, q }' \
  "$run/table.txt"
echo "  (per run: $run/runs/N: client.log with the debugger output, wire.txt, server.log)"
