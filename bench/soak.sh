#!/usr/bin/env bash
# Soak, run by `scripts/bench --soak` (after it has built both trees): prints
# what stays behind after many captures; never passes or fails on a figure.
#
#   1. In one process (lvp-soak.exe under Wine): CYCLES cycles of create,
#      connect, start, samples, stop (every other pair while an event is being
#      handled), release, alternating MJPEG over HTTP and MPEG-4 over RTSP.
#      Handles, threads, private and heap memory and sockets of that process
#      before, every EVERY cycles and after.
#   2. RUNS whole runs of the real program (LiveViewPlayer.exe driven by
#      lvp-drive as the end-to-end tests drive it), alternating the streams.
#      What the program holds when its result shows, and what is left on the
#      machine between runs: Wine processes, the wineserver's descriptors and
#      memory, connections to the camera, files.
#
# The simulated camera serves both on LVP_SOAK_ADDRESS (default 127.77.60.1),
# port 80 when it can be bound (else a free port, typed into the tool with the
# address as "address:port" for MJPEG, as a user may type it).
#
#   bench/soak.sh [--cycles N] [--runs N] [--every N]     (defaults 1000, 200, 100)
# Environment: LVP_NATIVE_BUILD, LVP_WIN_BUILD (absolute), logs go to $1 of --logs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# shellcheck source=../scripts/lib/wine-env.sh
. scripts/lib/wine-env.sh

cycles=1000 runs=200 every=100 logs=$top/build/bench-logs
while [ $# -gt 0 ]; do
  case "$1" in
    --cycles) cycles=$2; shift ;;
    --runs) runs=$2; shift ;;
    --every) every=$2; shift ;;
    --logs) logs=$2; shift ;;
    *) echo "soak: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
# Bounded: the loops below are the only traffic, and they end.
[ "$cycles" -ge 0 ] && [ "$cycles" -le 10000 ] || { echo "soak: --cycles is 0..10000" >&2; exit 2; }
[ "$runs" -ge 0 ] && [ "$runs" -le 1000 ] || { echo "soak: --runs is 0..1000" >&2; exit 2; }
[ "$every" -ge 1 ] || { echo "soak: --every is at least 1" >&2; exit 2; }

native=${LVP_NATIVE_BUILD:-$top/build/native}
win=${LVP_WIN_BUILD:-$top/build/win}
camera=$native/camera/lvp-camera
soak=$win/bench/win/lvp-soak.exe
exe=$win/app/LiveViewPlayer.exe
driver=$win/tests/e2e/driver/lvp-drive.exe
inspect=$native/tests/e2e/inspect/lvp-inspect
component=$win/component/com/mediaparser.dll
for f in "$camera" "$soak" "$exe" "$driver" "$inspect" "$component"; do
  [ -e "$f" ] || { echo "soak: $f was not built" >&2; exit 1; }
done
address=${LVP_SOAK_ADDRESS:-127.77.60.1}
run=$win/soak-run
rm -rf "$run"
mkdir -p "$run" "$logs"

camera_pid=
cleanup() {
  if [ -n "$camera_pid" ]; then
    kill "$camera_pid" 2>/dev/null || true
    wait "$camera_pid" 2>/dev/null || true
    camera_pid=
  fi
  lvp_wine_stop
}
trap cleanup EXIT
lvp_wine_start "$win"
lvp_register_component "$component"

port= line=
for p in 80 0; do
  coproc CAMERA { exec "$camera" --address "$address" --port "$p" --max-seconds 3600 --quiet 2>&1; }
  camera_pid=$CAMERA_PID
  if read -r -t 20 line <&"${CAMERA[0]}" && [[ "$line" == listening* ]]; then
    port=${line##* }
    break
  fi
  wait "$camera_pid" 2>/dev/null || true
  camera_pid=
done
[ -n "$port" ] || { echo "soak: the simulated camera did not start on $address" >&2; exit 1; }
mjpeg_address=$address
[ "$port" = 80 ] || mjpeg_address=$address:$port

# Rows: when handles threads private_kb heap_kb tcp udp seconds failed
figures_table() { # file
  awk '$1 == "figures" {
         for (i = 3; i < NF; i += 2) v[$i] = $(i + 1)
         printf "  %-18s %8s %8s %11s %9s %5s %5s %9s %7s\n", $2, v["handles"], v["threads"], v["private_kb"],
                v["heap_kb"], v["tcp"], v["udp"], v["seconds"], v["failed"]
       }' "$1"
}
# Fields that are higher at the end than at the first checkpoint after the
# warm-up (the first EVERY cycles load the DLL, Winsock and the heaps).
growth() { # file first-row last-row fields...
  local file=$1 first=$2 last=$3
  shift 3
  awk -v first="$first" -v last="$last" -v fields="$*" '
    $1 == "figures" && ($2 == first || $2 == last) { for (i = 3; i < NF; i += 2) v[$2, $i] = $(i + 1) }
    END {
      n = split(fields, f, " "); out = ""
      for (i = 1; i <= n; i++)
        if (((first, f[i]) in v) && ((last, f[i]) in v) && v[last, f[i]] + 0 > v[first, f[i]] + 0)
          out = out sprintf(" %s %s -> %s", f[i], v[first, f[i]], v[last, f[i]])
      print out == "" ? "none" : out
    }' "$file"
}

# ---------------------------------------------------------------------------
# 1. One process, many cycles
if [ "$cycles" -gt 0 ]; then
  echo
  echo "== Soak in one process: $cycles cycles, MJPEG and MPEG-4 in turn, camera on $address:$port"
  out=$run/in-process.txt
  rc=0
  (cd "$run" && timeout 3000 wine "$soak" --url "axmphttp://$address:$port/mjpg/1/video.mjpg" \
     --url "axrtpu://$address:$port/mpeg4/1/media.amp" --cycles "$cycles" --every "$every" \
     --max-seconds 2700 </dev/null >"$out" 2>&1) || rc=$?
  tr -d '\r' <"$out" >"$out.tmp" && mv "$out.tmp" "$out"
  printf '  %-18s %8s %8s %11s %9s %5s %5s %9s %7s\n' when handles threads private_kb heap_kb tcp udp seconds failed
  figures_table "$out"
  grep -E '^(cycle [0-9]+ failed|stopped)' "$out" | head -n 20 | sed 's/^/  /' || true
  first=cycle-$every
  grep -q "^figures $first " "$out" || first=before
  echo "  $(grep '^cycles ' "$out" || echo "lvp-soak ended with status $rc")"
  echo "  growth from $first to after: $(growth "$out" "$first" after handles threads private_kb heap_kb tcp udp)"
fi

# ---------------------------------------------------------------------------
# 2. Whole runs of the program
# What is left on the machine: processes of ours still alive, the wineserver's
# open descriptors and resident memory, TCP connections to or from the
# camera's address that are not closed, UDP sockets on it.
ours() { # pid: started with our prefix in its environment
  { tr '\0' '\n' <"/proc/$1/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"
}
machine_figures() {
  local server= left=0 fds=-1 rss=-1 tcp udp pid comm
  while read -r pid comm; do
    ours "$pid" || continue
    case "$comm" in
      wineserver*) server=$pid ;;
      LiveViewPlayer*|lvp-drive*) left=$((left + 1)) ;;
    esac
  done < <(ps -eo pid=,comm=)
  if [ -n "$server" ]; then
    fds=$(find "/proc/$server/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
    rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$server/status" 2>/dev/null || echo -1)
  fi
  tcp=$(ss -Htan state all "( src $address or dst $address )" 2>/dev/null |
        awk '$1 != "LISTEN" && $1 != "TIME-WAIT"' | wc -l)
  udp=$(ss -Huan "( src $address )" 2>/dev/null | wc -l)
  echo "left_processes $left wineserver_fds $fds wineserver_rss_kb $rss tcp $tcp udp $udp"
}

if [ "$runs" -gt 0 ]; then
  echo
  echo "== Soak of the whole program: $runs runs, MJPEG and MPEG-4 in turn, camera on $address:$port"
  out=$run/program.txt
  : >"$out"
  echo "figures before $(machine_figures) seconds 0 failed 0" >>"$out"
  failed=0 start=$EPOCHREALTIME
  for i in $(seq 1 "$runs"); do
    s=$(((i - 1) % 2))
    w=$run/run
    rm -rf "$w"
    mkdir -p "$w"
    ip=$address
    [ "$s" = 0 ] && ip=$mjpeg_address
    steps=(launch "$(winepath -w "$exe")" wait-main set 1000 "$ip" set 1006 "$port" stream "$s"
           get-settings wait-results 150 figures close-results button-visible exit)
    text=$(cd "$w" && timeout 240 wine "$driver" "${steps[@]}" </dev/null 2>&1 | tr -d '\r') || true
    why=
    grep -q 'были сохранены' <<<"$text" || why="result: $(sed -n 's/^results: //p' <<<"$text")"
    grep -q '^exited 0$' <<<"$text" || why="$why; did not end cleanly"
    files=$(cd "$w" && ls -1 | tr '\n' ' ')
    [ "$files" = "214_640480_${s}.bin 214_640480_MT${s}.bin " ] || why="$why; files: $files"
    "$inspect" mediatype "$w/214_640480_MT${s}.bin" >/dev/null 2>&1 || why="$why; media-type file does not read back"
    if [ -n "$why" ]; then
      failed=$((failed + 1))
      echo "run $i failed: $why" >>"$out"
    fi
    program=$(sed -n 's/^figures //p' <<<"$text")
    if [ "$i" = 1 ] || [ $((i % every)) = 0 ] || [ "$i" = "$runs" ]; then
      when=run-$i
      [ "$i" = "$runs" ] && when=after
      echo "figures $when $(machine_figures) seconds $(echo "$EPOCHREALTIME - $start" | bc -l | xargs printf '%.1f') failed $failed" >>"$out"
      echo "program $when ${program:-none}" >>"$out"
    fi
  done
  rm -rf "$run/run"
  echo "  what the program holds while its result shows (a new process each run)"
  printf '  %-18s %8s %8s %11s %5s %5s\n' when handles threads private_kb tcp udp
  awk '$1 == "program" {
         for (i = 3; i < NF; i += 2) v[$i] = $(i + 1)
         printf "  %-18s %8s %8s %11s %5s %5s\n", $2, v["handles"], v["threads"], v["private_kb"], v["tcp"], v["udp"]
       }' "$out"
  echo "  what is left on the machine between runs"
  printf '  %-18s %10s %10s %12s %5s %5s %9s %7s\n' when processes srv_fds srv_rss_kb tcp udp seconds failed
  awk '$1 == "figures" {
         for (i = 3; i < NF; i += 2) v[$i] = $(i + 1)
         printf "  %-18s %10s %10s %12s %5s %5s %9s %7s\n", $2, v["left_processes"], v["wineserver_fds"],
                v["wineserver_rss_kb"], v["tcp"], v["udp"], v["seconds"], v["failed"]
       }' "$out"
  grep -E '^run [0-9]+ failed' "$out" | head -n 20 | sed 's/^/  /' || true
  echo "  runs $runs failed $failed"
  first=run-$every
  grep -q "^figures $first " "$out" || first=run-1
  echo "  growth on the machine from $first to after: $(growth "$out" "$first" after left_processes wineserver_fds tcp udp)"
  awk '$1 == "program" { sub(/^program /, "figures "); print }' "$out" >"$run/program-figures.txt"
  echo "  growth in the program from $first to after: $(growth "$run/program-figures.txt" "$first" after handles threads tcp udp)"
fi
echo
echo "  Raw figures: $run/"
