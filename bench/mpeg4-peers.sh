# MPEG-4 over RTSP: our capture beside GStreamer's and ffmpeg's clients, in
# one run, against the simulated camera in three settings (source it after
# bench/lib.sh and bench/latency.sh; needs repeat):
#
#   (a) 640x480 at 25 fps, the camera's own media (about 0.5 Mbit/s);
#   (b) 1920x1080 at 25 fps and 20 Mbit/s over UDP (encoded here from
#       testsrc with noise, constant rate, into the run's own media folder);
#   (c) 640x480 with 20 % of the RTP packets dropped by the camera
#       (--fault=rtp-loss=20%, the same pattern every run).
#
# Clients, interleaved, one process per measurement:
#   - LiveViewPlayer.exe under Wine, click on "Получить настройки" to the
#     results window (tests/e2e/driver/lvp-drive.exe, as bench/latency.sh);
#   - in process (bench/win/lvp-latency.exe): Start to the saved flag;
#   - gst-launch-1.0 rtspsrc protocols=udp ! rtpmp4vdepay, to its first
#     buffer in the file (identity eos-after=2);
#   - ffmpeg -frames:v 1 -c copy over UDP and over TCP (interleaved from the
#     start: no loss, the yardstick of (c)).
# Prints median, min and max per client and ours (click and in process)
# over the case's yardstick: gst-launch for (a) and (b), ffmpeg over TCP
# for (c).

mpeg4_peers_part() {
  local exe=$win/bench/win/lvp-latency.exe app=$win/app/LiveViewPlayer.exe
  local driver=$win/tests/e2e/driver/lvp-drive.exe component=$win/component/com/mediaparser.dll
  local run=$win/bench-mpeg4 f
  for f in "$exe" "$app" "$driver" "$component" "$camera"; do
    [ -e "$f" ] || { echo "bench: $f was not built" >&2; return 1; }
  done
  rm -rf "$run"
  mkdir -p "$run"
  local results=$run/results.txt
  : >"$results"

  # 1080p at 20 Mbit/s: testsrc alone compresses far below that, so noise is
  # added and the rate held constant. The camera loops the 2 s; its JPEGs
  # (which RTSP never serves, but the camera loads) are made by make-media.sh.
  local hd=1920x1080 hdmedia=$run/media
  mkdir -p "$hdmedia"
  "$top/camera/make-media.sh" "$hdmedia" "$hd" 25 25 >/dev/null
  ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "testsrc=size=$hd:rate=25" -frames:v 50 \
    -vf "noise=alls=12:allf=t" -c:v mpeg4 -g 25 -bf 0 -b:v 20M -minrate 20M -maxrate 20M -bufsize 2M \
    -sc_threshold 1000000000 -f m4v -y "$hdmedia/$hd/r25-g25.m4v"
  local hd_mbit
  hd_mbit=$(echo "$(stat -c %s "$hdmedia/$hd/r25-g25.m4v") * 8 / 2 / 1000000" | bc -l)

  latency_pids=()
  trap latency_cleanup EXIT
  lvp_wine_start "$LVP_WIN_BUILD"
  lvp_register_component "$component"

  local base=${LVP_BENCH_MPEG4_ADDRESS:-127.77.13} port=554
  latency_start_camera "$run/cam-a.log" "$camera" --address "$base.1" --port $port --max-seconds 900 --quiet &&
    latency_start_camera "$run/cam-b.log" "$camera" --address "$base.2" --port $port --max-seconds 900 --quiet \
      --size "$hd" --media-dir "$hdmedia" &&
    latency_start_camera "$run/cam-c.log" "$camera" --address "$base.3" --port $port --max-seconds 900 --quiet \
      --fault=rtp-loss=20% ||
    { echo "bench: the cameras need port $port on $base.x (run as root or in a namespace of one's own)" >&2; return 1; }

  # name address yardstick
  local cases=("a $base.1 gst" "b $base.2 gst" "c $base.3 ffmpeg-tcp")

  timed() { # name outfile command...
    local name=$1 outfile=$2 s e rc=0 ok=0
    shift 2
    rm -f "$outfile"
    s=$EPOCHREALTIME
    timeout 30 "$@" >>"$run/$name.log" 2>&1 || rc=$?
    e=$EPOCHREALTIME
    [ "$rc" != 124 ] && [ -s "$outfile" ] && ok=1
    echo "$name $(echo "($e - $s) * 1000" | bc -l) $ok" >>"$results"
  }
  click() { # name address
    local d=$run/$1.work out ms ok=0
    rm -rf "$d" && mkdir -p "$d"
    out=$(cd "$d" && timeout 120 wine "$driver" launch "$(winepath -w "$app")" wait-main set 1000 "$2" set 1006 "$port" \
      stream 1 get-settings time-results 60 close-results exit </dev/null 2>>"$run/$1.log" | tr -d '\r')
    echo "$out" >>"$run/$1.log"
    ms=$(sed -n 's/^click-to-results //p' <<<"$out")
    compgen -G "$d/214_*_1.bin" >/dev/null && compgen -G "$d/214_*_MT1.bin" >/dev/null && [ -n "$ms" ] && ok=1
    echo "$1 ${ms:-0} $ok" >>"$results"
  }

  echo
  echo "== MPEG-4 over RTSP beside the peers: $repeat repetitions (raw figures in $run/)"
  echo "   (b) media: $hd, $(printf '%.1f' "$hd_mbit") Mbit/s"
  local i c name ip yard url
  for i in $(seq 1 "$repeat"); do
    for c in "${cases[@]}"; do
      read -r name ip yard <<<"$c"
      url=rtsp://$ip:$port/mpeg4/1/media.amp
      click "lvp.$name" "$ip"
      timed "gst.$name" "$run/gst.$name.m4v" gst-launch-1.0 -q rtspsrc location="$url" protocols=udp \
        ! rtpmp4vdepay ! identity eos-after=2 ! filesink location="$run/gst.$name.m4v"
      timed "ffmpeg-udp.$name" "$run/ffmpeg-udp.$name.m4v" ffmpeg -nostdin -hide_banner -loglevel error \
        -rtsp_transport udp -i "$url" -frames:v 1 -c copy -f m4v -y "$run/ffmpeg-udp.$name.m4v"
      timed "ffmpeg-tcp.$name" "$run/ffmpeg-tcp.$name.m4v" ffmpeg -nostdin -hide_banner -loglevel error \
        -rtsp_transport tcp -i "$url" -frames:v 1 -c copy -f m4v -y "$run/ffmpeg-tcp.$name.m4v"
    done
  done
  for c in "${cases[@]}"; do
    read -r name ip yard <<<"$c"
    (cd "$run" && timeout 300 wine "$exe" --address "$ip" --port "$port" --stream 1 --repeat $((repeat * 2 + 1)) \
       | tr -d '\r' >"$run/inprocess.$name.txt" 2>&1) || echo "bench: lvp-latency $name: not every capture saved" >&2
    awk -v n="inprocess.$name" '$1 == "capture" { print n, $6, $10 }' "$run/inprocess.$name.txt" >>"$results"
  done
  latency_cleanup
  trap - EXIT

  stats() { # name -> "median min max ok total"
    awk -v n="$1" '$1 == n && $3 == 1 { print $2 }' "$results" | sort -g |
      awk -v t="$(awk -v n="$1" '$1 == n' "$results" | wc -l)" \
        '{ v[NR] = $1 } END { if (NR == 0) { print "- - - 0", t; exit }
          m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR], NR, t }'
  }
  printf '\n  %-42s %-40s %9s %8s %8s %7s %7s\n' case client "median ms" "min" "max" "x yard" saved
  for c in "${cases[@]}"; do
    read -r name ip yard <<<"$c"
    local what yardmed client label first=1
    case $name in
      a) what="(a) 640x480, 25 fps" ;;
      b) what="(b) $hd, $(printf '%.0f' "$hd_mbit") Mbit/s, UDP" ;;
      c) what="(c) 640x480, 20 % RTP loss" ;;
    esac
    read -r yardmed _ <<<"$(stats "$yard.$name")"
    for client in lvp inprocess gst ffmpeg-udp ffmpeg-tcp; do
      case $client in
        lvp) label="LiveViewPlayer.exe, click to results" ;;
        inprocess) label="  in process: Start to saved" ;;
        gst) label="gst-launch-1.0 udp (first buffer)" ;;
        ffmpeg-udp) label="ffmpeg udp -frames:v 1 -c copy" ;;
        ffmpeg-tcp) label="ffmpeg tcp -frames:v 1 -c copy" ;;
      esac
      local med min max ok total ratio=
      read -r med min max ok total <<<"$(stats "$client.$name")"
      if [ "$med" != - ] && [ "$yardmed" != - ] && { [ "$client" = lvp ] || [ "$client" = inprocess ]; }; then
        ratio=$(printf '%.2f' "$(echo "$med / $yardmed" | bc -l)")
      fi
      [ "$client" = "$yard" ] && ratio="(yard)"
      if [ "$med" = - ]; then
        printf '  %-42s %-40s %9s %8s %8s %7s %7s\n' "$([ $first = 1 ] && echo "$what")" "$label" failed - - "" "$ok/$total"
      else
        printf '  %-42s %-40s %9.1f %8.1f %8.1f %7s %7s\n' "$([ $first = 1 ] && echo "$what")" "$label" "$med" "$min" \
          "$max" "$ratio" "$ok/$total"
      fi
      first=0
    done
  done
  echo
  echo "  x yard: ours (median) over the case's yardstick: gst-launch-1.0 over UDP for (a) and (b), ffmpeg over TCP"
  echo "  for (c). Peers are whole processes, start to exit with one frame saved; ours is click to window, or in"
  echo "  process Start to the saved flag (lvp-latency.exe, $((repeat * 2 + 1)) captures in a row)."
}
