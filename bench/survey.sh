#!/usr/bin/env bash
# The survey of a whole site: LiveViewSurvey.exe under Wine against 1, 10, 50
# and 200 simulated cameras, each on a loopback address of its own, beside a
# shell loop of the peers (curl -N to the first MJPEG picture, ffmpeg
# -frames:v 1 to the first MPEG-4 picture), one after the other and with
# xargs -P at the survey's parallelism. Prints wall time and peak memory per
# size; passes or fails on nothing.
#
#   bench/survey.sh [--sizes "1 10 50 200"] [--parallel 16] [--slow-ms 3000]
#                   [--long-lists "2000 20000"]
#
# The cameras, by their place in the list (i = 1, 2, ...), (i - 1) mod 10:
#   0-3 MJPEG, 4-6 MPEG-4 (RTSP on the same port), 7 MPEG-4 with a wrong
#   password, 8 down (nothing listens), 9 MJPEG whose first picture comes
#   --slow-ms after its head.
# Every camera asks for Digest (root and a test password given here).
# Then long lists of cameras that are all down (127.101.0.0/16, nothing
# listens): the peak memory of the survey against the length of its list.
#
# As root: MJPEG has no port in its URL, so each camera listens on port 80.
# Runs in a network namespace of its own (loopback only), with a Wine prefix
# of its own (build/bench-survey), whose wineserver starts in there.
# Environment: LVP_NATIVE_BUILD, LVP_WIN_BUILD (absolute build trees).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

if [ -z "${LVP_SURVEY_BENCH_NETNS:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "bench/survey.sh: needs root (port 80, a network namespace)" >&2; exit 1; }
  exec env LVP_SURVEY_BENCH_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

# shellcheck source=../scripts/lib/wine-env.sh
. scripts/lib/wine-env.sh
# shellcheck source=../scripts/lib/camera.sh
. scripts/lib/camera.sh

native=${LVP_NATIVE_BUILD:?}
win=${LVP_WIN_BUILD:?}
sizes="1 10 50 200" parallel=16 slow_ms=3000 long_lists="2000 20000"
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=$2; shift ;;
    --parallel) parallel=$2; shift ;;
    --slow-ms) slow_ms=$2; shift ;;
    --long-lists) long_lists=$2; shift ;;
    *) echo "bench/survey.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
for n in $sizes; do
  [ "$n" -ge 1 ] && [ "$n" -le 250 ] || { echo "bench/survey.sh: sizes are 1..250 (one address each)" >&2; exit 2; }
done
for n in $long_lists; do
  [ "$n" -ge 1 ] && [ "$n" -le 60000 ] || { echo "bench/survey.sh: long lists are 1..60000 rows" >&2; exit 2; }
done

camera="$native/camera/lvp-camera"
reader="$native/bench/first_jpeg"
exe="$win/survey/LiveViewSurvey.exe"
dll="$win/component/com/mediaparser.dll"
for f in "$camera" "$reader" "$exe" "$dll"; do [ -e "$f" ] || { echo "bench/survey.sh: $f not built" >&2; exit 1; }; done

work=$top/build/bench-survey
mkdir -p "$work"
run=$(mktemp -d "$work/run.XXXXXX")
camera_pids=()
stop_cameras() {
  local pid
  for pid in "${camera_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${camera_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  camera_pids=()
}
cleanup() {
  stop_cameras
  lvp_wine_stop
  rm -rf "$run"
}
trap cleanup EXIT

password=bench-pw-5
address() { echo "127.100.103.$1"; }
kind() {  # i -> mjpeg | mpeg4 | wrong | down | slow
  case $(( ($1 - 1) % 10 )) in
    0|1|2|3) echo mjpeg ;;
    4|5|6) echo mpeg4 ;;
    7) echo wrong ;;
    8) echo down ;;
    9) echo slow ;;
  esac
}

# The cameras of the largest size serve every size: a smaller list takes the first ones.
largest=0
for n in $sizes; do [ "$n" -gt "$largest" ] && largest=$n; done
echo "survey: starting $largest simulated cameras on 127.100.103.1-$largest, port 80"
for i in $(seq 1 "$largest"); do
  k=$(kind "$i")
  [ "$k" = down ] && continue
  extra=()
  [ "$k" = slow ] && extra=("--fault=first-picture-after=$slow_ms")
  "$camera" --address "$(address "$i")" --port 80 --auth digest --user root --password "$password" \
    --max-seconds 1800 --quiet "${extra[@]}" >"$run/camera-$i.log" 2>&1 &
  camera_pids+=("$!")
done
for i in $(seq 1 "$largest"); do
  [ "$(kind "$i")" = down ] && continue
  log="$run/camera-$i.log"
  for _ in $(seq 1 300); do grep -q '^listening' "$log" 2>/dev/null && break; sleep 0.05; done
  grep -q '^listening' "$log" || { echo "survey: camera $i did not start: $(head -c 300 "$log")" >&2; exit 1; }
done

LVP_USE_DISPLAY=0 lvp_wine_start "$work"
lvp_register_component "$dll"

make_list() {  # n file
  local i k pw stream
  echo "address,camera,port,user,password,stream" >"$2"
  for i in $(seq 1 "$1"); do
    k=$(kind "$i")
    pw=$password stream=MJPEG
    case $k in mpeg4|wrong) stream=MPEG4 ;; esac
    [ "$k" = wrong ] && pw=wrong-pw
    echo "$(address "$i"),$((1000 + i)),80,root,$pw,$stream" >>"$2"
  done
}

# One peer fetch, as a line of the peers' list: stream address password out.
cat >"$run/peer.sh" <<EOF
#!/usr/bin/env bash
stream=\$1 address=\$2 pw=\$3 out=\$4
if [ "\$stream" = MJPEG ]; then
  timeout 20 curl -s -N --digest -u "root:\$pw" "http://\$address/mjpg/1/video.mjpg" 2>/dev/null | "$reader" "\$out" 2>/dev/null
else
  timeout 20 ffmpeg -nostdin -hide_banner -loglevel quiet -rtsp_transport udp \\
    -i "rtsp://root:\$pw@\$address:80/mpeg4/1/media.amp" -frames:v 1 -c copy -y -f m4v "\$out" 2>/dev/null
fi
exit 0
EOF
chmod +x "$run/peer.sh"
make_peer_list() {  # n outdir file
  local i k pw stream
  : >"$3"
  for i in $(seq 1 "$1"); do
    k=$(kind "$i")
    pw=$password stream=MJPEG
    case $k in mpeg4|wrong) stream=MPEG4 ;; esac
    [ "$k" = wrong ] && pw=wrong-pw
    echo "$stream $(address "$i") $pw $2/$i.out" >>"$3"
  done
}

saved_expected() {  # n
  local i count=0
  for i in $(seq 1 "$1"); do case $(kind "$i") in mjpeg|mpeg4|slow) count=$((count + 1)) ;; esac; done
  echo "$count"
}

survey_run() {  # n parallel -> "seconds peak_kib saved"
  local n=$1 p=$2 out="$run/out-$1-$2"
  rm -rf "$out"; mkdir -p "$out"
  make_list "$n" "$run/list-$n.csv"
  /usr/bin/time -f '%e %M' -o "$run/time.txt" \
    wine "$exe" "$(winepath -w "$run/list-$n.csv")" --out "$(winepath -w "$out")" --parallel "$p" \
    </dev/null >"$run/survey-$n-$p.log" 2>&1 || true
  local saved
  saved=$(find "$out" -name '*_MT?.bin' | wc -l)
  echo "$(tail -n 1 "$run/time.txt") $saved"
}

peer_run() {  # n parallel(0 = a shell loop one after the other) -> "seconds peak_kib saved"
  local n=$1 p=$2 out="$run/peer-$1-$2"
  rm -rf "$out"; mkdir -p "$out"
  make_peer_list "$n" "$out" "$run/peers-$n.txt"
  if [ "$p" = 0 ]; then
    /usr/bin/time -f '%e %M' -o "$run/time.txt" bash -c \
      'while read -r s a w o; do "$0" "$s" "$a" "$w" "$o"; done <"$1"' "$run/peer.sh" "$run/peers-$n.txt" || true
  else
    /usr/bin/time -f '%e %M' -o "$run/time.txt" xargs -P "$p" -L 1 "$run/peer.sh" <"$run/peers-$n.txt" || true
  fi
  local saved
  saved=$(find "$out" -name '*.out' -size +0 | wc -l)
  echo "$(tail -n 1 "$run/time.txt") $saved"
}

mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

# Wine's first start of the program in a fresh prefix costs seconds that no
# size should carry.
survey_run 1 1 >/dev/null

results=()
for n in $sizes; do
  echo "survey: $n cameras"
  read -r s_sec s_kib s_saved <<<"$(survey_run "$n" "$parallel")"
  read -r q_sec q_kib q_saved <<<"$(peer_run "$n" 0)"
  read -r x_sec x_kib x_saved <<<"$(peer_run "$n" "$parallel")"
  ratio=$(awk -v a="$s_sec" -v b="$q_sec" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
  results+=("$(printf '| %d | %s | %s | %d / %d | %s | %s | %d / %d | %s | %d / %d | %s |' \
    "$n" "$s_sec" "$(mib "$s_kib")" "$s_saved" "$(saved_expected "$n")" "$q_sec" "$(mib "$q_kib")" "$q_saved" \
    "$(saved_expected "$n")" "$x_sec" "$x_saved" "$(saved_expected "$n")" "$ratio")")
done
memory=()
for p in 4 16 64; do
  n=$largest
  echo "survey: $n cameras, $p at once"
  read -r s_sec s_kib s_saved <<<"$(survey_run "$n" "$p")"
  memory+=("$(printf '| %d | %d | %s | %s | %d / %d |' "$n" "$p" "$s_sec" "$(mib "$s_kib")" "$s_saved" "$(saved_expected "$n")")")
done
long=()
for n in $long_lists; do
  echo "survey: $n cameras that are down"
  out="$run/out-long"
  rm -rf "$out"; mkdir -p "$out"
  awk -v n="$n" 'BEGIN { print "address,camera,port,user,password,stream";
    for (i = 0; i < n; i++) printf "127.101.%d.%d,%d,554,root,pw,%s\n", int(i / 250), i % 250 + 1, i, (i % 2 ? "MPEG4" : "MJPEG") }' \
    >"$run/long.csv"
  /usr/bin/time -f '%e %M' -o "$run/time.txt" \
    wine "$exe" "$(winepath -w "$run/long.csv")" --out "$(winepath -w "$out")" --parallel "$parallel" \
    </dev/null >"$run/survey-long.log" 2>&1 || true
  read -r l_sec l_kib <<<"$(tail -n 1 "$run/time.txt")"
  lines=$(grep -c 'не были сохранены' "$run/survey-long.log" || true)
  long+=("$(printf '| %d | %d | %s | %s | %d |' "$n" "$parallel" "$l_sec" "$(mib "$l_kib")" "$lines")")
  rm -f "$run/long.csv"
done

echo
echo "Survey of a site ($(nproc) CPUs; parallelism $parallel; slow cameras ${slow_ms} ms to their first picture):"
echo
echo "| cameras | survey s | survey peak MiB | saved | peers one by one s | largest peer MiB | saved | peers xargs -P $parallel s | saved | survey / one by one |"
echo "|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${results[@]}"
echo
echo "Peak memory of the survey against its parallelism:"
echo
echo "| cameras | parallel | survey s | survey peak MiB | saved |"
echo "|---|---|---|---|---|"
printf '%s\n' "${memory[@]}"
echo
echo "Long lists, every camera down:"
echo
echo "| rows | parallel | survey s | survey peak MiB | lines |"
echo "|---|---|---|---|---|"
printf '%s\n' ${long[@]+"${long[@]}"}
