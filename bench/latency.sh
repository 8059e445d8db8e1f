# Latency and cost of one capture, run by scripts/bench (source it after
# bench/lib.sh; needs repeat). One table, every client against the same
# cameras in the same run, medians of `repeat`:
#
#   - LiveViewPlayer.exe under Wine, driven from outside as the end-to-end
#     tests drive it (tests/e2e/driver): from the click on "Получить настройки"
#     to the results window on screen, with both files saved;
#   - our component in process (bench/win/lvp-latency.exe: the product's
#     client, Start to the saved flag, polled every millisecond), to show
#     where the click's time goes;
#   - the peers as whole processes, start to exit with one frame saved:
#     curl -N piped into bench/first_jpeg (MJPEG), gst-launch-1.0 and
#     ffmpeg -frames:v 1 -c copy (both stream types).
#
# Cameras: the simulated camera (MJPEG and MPEG-4, 640x480 at 25 fps) and
# GStreamer's RTSP server (tests/servers/rtsp-server.py, one encoder per
# client), each on its own loopback address other than 127.0.0.1. Every
# saved frame is checked with ffprobe: whether it decodes alone.

latency_cleanup() {
  local pid
  for pid in ${latency_pids[@]+"${latency_pids[@]}"}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  latency_pids=()
  lvp_wine_stop
}

# Starts a camera command and waits (bounded) for its "listening A P" line.
latency_start_camera() { # log command...
  local log=$1 i
  shift
  "$@" >"$log" 2>&1 </dev/null &
  latency_pids+=($!)
  for i in $(seq 1 200); do
    grep -q '^listening ' "$log" 2>/dev/null && return 0
    kill -0 "${latency_pids[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  echo "bench: camera did not start: $(head -c 300 "$log")" >&2
  return 1
}

# Whether a saved frame decodes by itself: ffprobe decodes it and must count
# one frame without an error.
latency_decodes_alone() { # file format
  local frames
  frames=$(ffprobe -v error -f "$2" -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$1" 2>"$1.probe") || { echo no; return; }
  [ "$frames" = 1 ] && [ ! -s "$1.probe" ] && echo yes || echo no
}

# What the saved frame is: JPEG, or the coding type of its first VOP (an
# I-VOP decodes from itself and the VOL; a P-VOP needs the pictures before it).
latency_picture() { # file
  /usr/bin/python3 - "$1" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
if data[:2] == b"\xff\xd8":
    print("JPEG")
else:
    at = data.find(b"\x00\x00\x01\xb6")
    print("-" if at < 0 or at + 4 >= len(data) else "IPBS"[data[at + 4] >> 6] + "-VOP")
EOF
}

latency_part() {
  local exe=$win/bench/win/lvp-latency.exe app=$win/app/LiveViewPlayer.exe
  local driver=$win/tests/e2e/driver/lvp-drive.exe component=$win/component/com/mediaparser.dll
  local reader=$native/bench/first_jpeg run=$win/bench-run f
  for f in "$exe" "$app" "$driver" "$component" "$camera" "$reader"; do
    [ -e "$f" ] || { echo "bench: $f was not built" >&2; return 1; }
  done
  rm -rf "$run"
  mkdir -p "$run"
  local results=$run/results.txt
  : >"$results"

  latency_pids=()
  trap latency_cleanup EXIT
  lvp_wine_start "$LVP_WIN_BUILD"
  lvp_register_component "$component"

  # An MJPEG address carries no port, so the product reaches HTTP on 80: the
  # simulated camera serves HTTP and RTSP there. Port 80 needs root (or a
  # lowered ip_unprivileged_port_start); the benchmark says so and stops.
  local sim_ip=${LVP_BENCH_SIM_ADDRESS:-127.77.12.1} gst_ip=${LVP_BENCH_GST_ADDRESS:-127.77.12.2} gst_port=8554
  latency_start_camera "$run/sim.log" "$camera" --address "$sim_ip" --port 80 --max-seconds 900 --quiet ||
    { echo "bench: the simulated camera needs port 80 on $sim_ip (run as root)" >&2; return 1; }
  local gst=1
  if /usr/bin/python3 -c 'import gi; gi.require_version("GstRtspServer", "1.0")' 2>/dev/null; then
    latency_start_camera "$run/gst-server.log" /usr/bin/python3 "$top/tests/servers/rtsp-server.py" \
      --address "$gst_ip" --port "$gst_port" --max-seconds 900 || gst=0
  else
    gst=0
    echo "bench: GStreamer's RTSP server is not installed: its rows are left out" >&2
  fi

  # Cases: name, address, port, stream (0 MJPEG, 1 MPEG-4), peer URL.
  local cases=("sim.mjpeg $sim_ip 80 0 http://$sim_ip/mjpg/1/video.mjpg"
               "sim.mpeg4 $sim_ip 80 1 rtsp://$sim_ip:80/mpeg4/1/media.amp")
  [ "$gst" = 1 ] && cases+=("gst.mpeg4 $gst_ip $gst_port 1 rtsp://$gst_ip:$gst_port/mpeg4/1/media.amp")

  # One process per measurement, timed from its start to its exit; CPU and
  # peak memory by /usr/bin/time. Lines: name wall_ms cpu_ms rss_kb ok
  timed() { # name outfile command...
    local name=$1 outfile=$2 s e rc=0 ok=0
    shift 2
    rm -f "$outfile"
    s=$EPOCHREALTIME
    /usr/bin/time -f '%U %S %M' -o "$run/time.txt" timeout 30 "$@" >>"$run/$name.log" 2>&1 || rc=$?
    e=$EPOCHREALTIME
    # Done when the picture is in the file: gst-launch's rtspsrc may still
    # report an error while it tears the session down after end-of-stream.
    [ "$rc" != 124 ] && [ -s "$outfile" ] && ok=1
    echo "$name $(echo "($e - $s) * 1000" | bc -l) $(tail -n 1 "$run/time.txt" | awk '{ print ($1 + $2) * 1000, $3 }') $ok" >>"$results"
  }
  # curl's own time is read afterwards: it ends at its next write after the
  # reader has saved the picture and gone, which is not part of the wait.
  curl_reader() { # name outfile url
    local s e ok=0 cpu=0
    rm -f "$2" "$run/curl-time.txt"
    s=$EPOCHREALTIME
    /usr/bin/time -f '%U %S %M' -o "$run/time.txt" "$reader" "$2" \
      < <(exec /usr/bin/time -f '%U %S' -o "$run/curl-time.txt" timeout 30 curl -s -N "$3" 2>>"$run/$1.log") \
      2>>"$run/$1.log" && ok=1
    e=$EPOCHREALTIME
    for _ in $(seq 1 100); do [ -s "$run/curl-time.txt" ] && break; sleep 0.02; done
    cpu=$(tail -n 1 "$run/curl-time.txt" 2>/dev/null | awk '{ print ($1 + $2) * 1000 }')
    echo "$1 $(echo "($e - $s) * 1000" | bc -l) $(tail -n 1 "$run/time.txt" | awk -v c="${cpu:-0}" '{ print ($1 + $2) * 1000 + c, $3 }') $ok" >>"$results"
  }
  # The real program, one run per capture as an operator makes it.
  click() { # name address port stream
    local d=$run/$1.work out
    rm -rf "$d" && mkdir -p "$d"
    out=$(cd "$d" && timeout 120 wine "$driver" launch "$(winepath -w "$app")" wait-main set 1000 "$2" set 1006 "$3" \
      stream "$4" get-settings time-results 60 close-results exit </dev/null 2>>"$run/$1.log" | tr -d '\r')
    echo "$out" >>"$run/$1.log"
    local ms cpu ok=0
    ms=$(sed -n 's/^click-to-results //p' <<<"$out")
    cpu=$(sed -n 's/^program-cpu //p' <<<"$out")
    [ -s "$d/214_640480_$4.bin" ] && [ -s "$d/214_640480_MT$4.bin" ] && [ -n "$ms" ] && ok=1
    echo "$1 ${ms:-0} ${cpu:-0} 0 $ok" >>"$results"
  }

  echo
  echo "== Latency of one capture: 640x480 at 25 fps, $repeat repetitions, medians (raw figures in $run/)"
  local i c name ip port s url
  for i in $(seq 1 "$repeat"); do
    for c in "${cases[@]}"; do
      read -r name ip port s url <<<"$c"
      click "lvp.$name" "$ip" "$port" "$s"
      if [ "$s" = 0 ]; then
        curl_reader "curl.$name" "$run/curl.$name.jpg" "$url"
        timed "ffmpeg.$name" "$run/ffmpeg.$name.jpg" ffmpeg -nostdin -hide_banner -loglevel error -i "$url" \
          -frames:v 1 -c copy -y "$run/ffmpeg.$name.jpg"
        # identity sends end-of-stream in place of buffer N, so eos-after=2
        # lets exactly one picture through to the file.
        timed "gst.$name" "$run/gst.$name.jpg" gst-launch-1.0 -q souphttpsrc location="$url" ! multipartdemux \
          ! identity eos-after=2 ! filesink location="$run/gst.$name.jpg"
      else
        timed "ffmpeg.$name" "$run/ffmpeg.$name.m4v" ffmpeg -nostdin -hide_banner -loglevel error \
          -rtsp_transport udp -i "$url" -frames:v 1 -c copy -f m4v -y "$run/ffmpeg.$name.m4v"
        timed "gst.$name" "$run/gst.$name.m4v" gst-launch-1.0 -q rtspsrc location="$url" protocols=udp \
          ! rtpmp4vdepay ! identity eos-after=2 ! filesink location="$run/gst.$name.m4v"
      fi
    done
  done
  # The component in process, for the breakdown of our figure.
  for c in "${cases[@]}"; do
    read -r name ip port s url <<<"$c"
    (cd "$run" && timeout 300 wine "$exe" --address "$ip" --port "$port" --stream "$s" --repeat $((repeat * 2 + 1)) \
       | tr -d '\r' >"$run/inprocess.$name.txt" 2>&1) || echo "bench: lvp-latency $name: not every capture saved" >&2
  done

  # Loopback round trip, for the floor: a bounded TCP ping-pong.
  local rtt_us
  rtt_us=$(/usr/bin/python3 - <<'EOF'
import socket, threading, time
srv = socket.socket(); srv.bind(("127.0.0.1", 0)); srv.listen(1)
def echo():
    c, _ = srv.accept()
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    while True:
        b = c.recv(64)
        if not b: break
        c.sendall(b)
threading.Thread(target=echo, daemon=True).start()
s = socket.create_connection(srv.getsockname()); s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
n = 2000
t = time.perf_counter()
for _ in range(n):
    s.sendall(b"x"); s.recv(64)
print("%.0f" % ((time.perf_counter() - t) / n * 1e6))
EOF
)
  latency_cleanup
  trap - EXIT

  # Decodes alone: the last frame each client saved.
  local decodes=$run/decodes.txt
  : >"$decodes"
  for c in "${cases[@]}"; do
    read -r name ip port s url <<<"$c"
    local fmt=m4v ext=m4v
    [ "$s" = 0 ] && fmt=jpeg_pipe ext=jpg
    f=$run/lvp.$name.work/214_640480_$s.bin
    echo "lvp.$name $(latency_decodes_alone "$f" "$fmt") $(latency_picture "$f")" >>"$decodes"
    for f in curl ffmpeg gst; do
      [ -e "$run/$f.$name.$ext" ] || continue
      echo "$f.$name $(latency_decodes_alone "$run/$f.$name.$ext" "$fmt") $(latency_picture "$run/$f.$name.$ext")" >>"$decodes"
    done
  done

  printf '\n  %-31s %-44s %9s %9s %7s %8s %-13s %6s\n' "camera, stream" "client" "median ms" "ours/peer" "cpu ms" \
    "max RSS" "frame, alone" "saved"
  for c in "${cases[@]}"; do
    read -r name ip port s url <<<"$c"
    local what ours
    case $name in
      sim.mjpeg) what="simulated camera, MJPEG/HTTP" ;;
      sim.mpeg4) what="simulated camera, MPEG-4/RTSP" ;;
      gst.mpeg4) what="GStreamer RTSP server, MPEG-4" ;;
    esac
    ours=$(awk -v n="lvp.$name" '$1 == n && $5 == 1 { print $2 }' "$results" | median)
    local client label first=1
    for client in lvp inprocess curl gst ffmpeg; do
      case $client in
        lvp) label="LiveViewPlayer.exe, click to results" ;;
        inprocess) label="  in process: Start to saved" ;;
        curl) label="curl -N | first_jpeg" ;;
        gst) label="gst-launch-1.0 (one buffer)" ;;
        ffmpeg) label="ffmpeg -frames:v 1 -c copy" ;;
      esac
      local med cpu rss ok total ratio alone
      if [ "$client" = inprocess ]; then
        local file=$run/inprocess.$name.txt
        med=$(awk '$1 == "capture" && $10 == 1 { print $6 }' "$file" | median)
        cpu=$(awk '$1 == "median" { print $9 }' "$file")
        ok=$(awk '$1 == "capture" && $10 == 1' "$file" | wc -l)
        total=$((repeat * 2 + 1))
        rss=- alone=- ratio=
        local stopped
        stopped=$(awk '$1 == "capture" && $10 == 1 { print $14 }' "$file" | median)
        label="$label (stopped: $(printf '%.1f' "$stopped"))"
      else
        grep -q "^$client.$name " "$results" || continue
        med=$(awk -v n="$client.$name" '$1 == n && $5 == 1 { print $2 }' "$results" | median)
        # CPU: the mean, since the kernel counts it in 10 ms steps.
        cpu=$(awk -v n="$client.$name" '$1 == n && $5 == 1 { t += $3; k++ } END { if (k) print t / k; else print 0 }' "$results")
        rss=$(awk -v n="$client.$name" '$1 == n && $5 == 1 { print $4 }' "$results" | median)
        ok=$(awk -v n="$client.$name" '$1 == n && $5 == 1' "$results" | wc -l)
        total=$repeat
        alone=$(awk -v n="$client.$name" '$1 == n { print $3 ", " $2 }' "$decodes")
        if [ "$rss" = - ] || [ "$rss" = 0 ]; then rss=-; else rss=$(printf '%.1f MB' "$(echo "$rss / 1024" | bc -l)"); fi
        ratio=
        [ "$client" != lvp ] && [ "$med" != - ] && [ "$ours" != - ] && ratio=$(printf '%.2f' "$(echo "$ours / $med" | bc -l)")
      fi
      [ "$med" = - ] && med=failed || med=$(printf '%.1f' "$med")
      printf '  %-31s %-44s %9s %9s %7.1f %8s %-13s %6s\n' "$([ $first = 1 ] && echo "$what")" "$label" "$med" \
        "$ratio" "$cpu" "$rss" "$alone" "$ok/$total"
      first=0
    done
  done
  echo
  echo "  ours/peer: LiveViewPlayer's click to results divided by the peer's whole process (<= 1.00: ours is quicker)."
  echo "  cpu ms: user+sys per capture (mean): the whole program for LiveViewPlayer.exe (Wine start-up and exit"
  echo "  included), curl and the reader together; the component in process: the capture alone."
  echo "  in process: bench/win/lvp-latency.exe, the product's client and component without the dialog and the"
  echo "  window: Start to the saved flag (Start returns with the sample saved), and to Stop and Teardown done."
  echo "  frame, alone: what the last run saved (JPEG, or its first VOP's coding type) and whether it decodes by"
  echo "  itself (ffprobe, no other file; an MPEG-4 frame without its VOL does not: ours has it in the media-type file)."
  printf '  physical floor: %d us a loopback round trip; 2 before the first picture over HTTP (%.2f ms), 5 over RTSP (%.2f ms).\n' \
    "$rtt_us" "$(echo "2 * $rtt_us / 1000" | bc -l)" "$(echo "5 * $rtt_us / 1000" | bc -l)"
  echo "  These cameras send their first picture when GET or PLAY is answered; a live camera adds up to one"
  echo "  picture interval (40 ms at 25 fps) to every client alike, and an MPEG-4 camera that does not start"
  echo "  a client on an intra VOP adds up to one intra period (1 s at 25 pictures) to every client that needs one."
}
