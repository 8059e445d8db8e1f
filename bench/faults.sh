#!/usr/bin/env bash
# The fault table, run by `scripts/bench --faults` (after it has built both
# trees): for every camera and network fault the simulated camera and the real
# servers can produce, what our tool shows and after how long, which files it
# leaves, and what ffmpeg and GStreamer's client do with their default
# settings on the same fault. Writes docs/faults.md (or --out) and prints it.
# Never passes or fails on a figure.
#
#   bench/faults.sh [--only REGEX] [--jobs N] [--limit S] [--out FILE] [--table-only]
#     --only   rows whose name matches (default all)
#     --table-only  write the table again from the last run's rows
#     --jobs   rows at once (default 3), each on its own camera address
#     --limit  seconds ffmpeg and GStreamer get (default 40); ours gets 150,
#              since the results window waits up to 100 s for a sample
#
# Every row has its own address 127.77.70.N; UDP lost is made with nftables:
# the camera runs as an unprivileged user and a table of ours drops that
# user's UDP (deleted at the end). Needs root for that and for port 80.
# Environment: LVP_NATIVE_BUILD, LVP_WIN_BUILD (absolute).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# shellcheck source=../scripts/lib/wine-env.sh
. scripts/lib/wine-env.sh

only='' jobs=3 limit=40 out=$top/docs/faults.md table_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --only) only=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --limit) limit=$2; shift ;;
    --out) out=$2; shift ;;
    --table-only) table_only=1 ;;
    *) echo "faults: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ "$jobs" -ge 1 ] && [ "$jobs" -le 8 ] || { echo "faults: --jobs is 1..8" >&2; exit 2; }
[ "$limit" -ge 5 ] && [ "$limit" -le 120 ] || { echo "faults: --limit is 5..120" >&2; exit 2; }
[ "$table_only" = 1 ] || [ "$(id -u)" = 0 ] || { echo "faults: run as root (nftables, port 80)" >&2; exit 1; }

native=${LVP_NATIVE_BUILD:-$top/build/native}
win=${LVP_WIN_BUILD:-$top/build/win}
camera=$native/camera/lvp-camera
exe=$win/app/LiveViewPlayer.exe
driver=$win/tests/e2e/driver/lvp-drive.exe
component=$win/component/com/mediaparser.dll
for f in "$camera" "$exe" "$driver" "$component"; do
  [ -e "$f" ] || { echo "faults: $f was not built" >&2; exit 1; }
done
run=$win/faults-run
if [ "$table_only" = 0 ]; then
  rm -rf "$run"
  mkdir -p "$run"
fi
user=operator password=s3cret
# The unprivileged user whose UDP a row drops: a bare id, no account needed.
udp_uid=64010

# One row per line: name|stream|server|server options|credentials|right outcome|what it is
#   server: sim (lvp-camera), gst-rtsp, lighttpd, none (nothing listens)
#   credentials: right (the camera's), wrong (another password), or empty
#   right outcome: saved, connection (the connection message), error (error 2)
rows() {
  cat <<'EOF'
mjpeg.refused|mjpeg|none|||connection|connection refused: nothing listens
mjpeg.refuse-after-accept|mjpeg|sim|--fault=refuse-after-accept||connection|accepted, then closed at once
mjpeg.silent-after-accept|mjpeg|sim|--fault=silent-after-accept||connection|accepted, never a byte
mjpeg.silent-after-headers|mjpeg|sim|--fault=silent-after-headers||connection|200 and headers, then nothing
mjpeg.drop-in-first-picture|mjpeg|sim|--fault=drop-mid-picture=0||connection|closed in the middle of the first picture
mjpeg.drop-after-3-pictures|mjpeg|sim|--fault=drop-mid-picture=3||saved|closed in the middle of the fourth picture
mjpeg.stream-ended|mjpeg|sim|--fault=stop-after=1||saved|body ends after the first picture
mjpeg.401-forever|mjpeg|sim|--auth basic --user operator --password s3cret --fault=401-forever|right|connection|401 to every request, right password or not
mjpeg.wrong-password-basic|mjpeg|sim|--auth basic --user operator --password s3cret|wrong|connection|Basic, wrong password
mjpeg.wrong-password-digest|mjpeg|sim|--auth digest --user operator --password s3cret|wrong|connection|Digest, wrong password
mjpeg.malformed-headers|mjpeg|sim|--fault=malformed-headers||connection|status and header lines that do not parse
mjpeg.oversized-headers|mjpeg|sim|--fault=oversized-headers||connection|a header line that never ends
mjpeg.truncated-jpeg|mjpeg|sim|--fault=truncated-jpeg||saved|every third JPEG without its end marker
lighttpd.wrong-password-basic|mjpeg|lighttpd|--auth basic --user operator --password s3cret|wrong|connection|lighttpd, Basic, wrong password
lighttpd.wrong-password-digest|mjpeg|lighttpd|--auth digest --user operator --password s3cret|wrong|connection|lighttpd, Digest, wrong password
mpeg4.refused|mpeg4|none|||connection|connection refused: nothing listens
mpeg4.refuse-after-accept|mpeg4|sim|--fault=refuse-after-accept||connection|accepted, then closed at once
mpeg4.silent-after-accept|mpeg4|sim|--fault=silent-after-accept||connection|accepted, never a byte
mpeg4.silent-after-headers|mpeg4|sim|--fault=silent-after-headers||connection|DESCRIBE's head, then nothing
mpeg4.401-forever|mpeg4|sim|--auth digest --user operator --password s3cret --fault=401-forever|right|connection|401 to every request, right password or not
mpeg4.wrong-password-basic|mpeg4|sim|--auth basic --user operator --password s3cret|wrong|connection|Basic, wrong password
mpeg4.wrong-password-digest|mpeg4|sim|--auth digest --user operator --password s3cret|wrong|connection|Digest, wrong password
mpeg4.malformed-headers|mpeg4|sim|--fault=malformed-headers||connection|status and header lines that do not parse
mpeg4.oversized-headers|mpeg4|sim|--fault=oversized-headers||connection|a header line that never ends
mpeg4.rtp-loss-20|mpeg4|sim|--fault=rtp-loss=20%||saved|20 % of RTP packets lost
mpeg4.rtp-wrong-source|mpeg4|sim|--fault=rtp-wrong-source||saved|RTP from another address than the one SETUP's source= names
mpeg4.rtp-other-source|mpeg4|sim|--fault=rtp-other-source||saved|RTP from another address than the RTSP server's, no source=
mpeg4.rtp-decoy|mpeg4|sim|--fault=rtp-decoy||saved|a second, unannounced RTP stream before and with the real one
mpeg4.no-rtp|mpeg4|sim|--fault=no-rtp||connection|PLAY answered, no RTP ever
mpeg4.no-rtp-no-config|mpeg4|sim|--fault=no-rtp --fault=sdp-no-config||connection|no RTP, and the size only in band
mpeg4.drop-in-first-picture|mpeg4|sim|--fault=drop-mid-picture=0||error|RTSP closed in the middle of the first picture
mpeg4.stream-ended|mpeg4|sim|--fault=stop-after=1||saved|RTCP BYE and close after the first picture
mpeg4.refuse-udp|mpeg4|sim|--fault=refuse-udp||saved|SETUP over UDP answered 461 Unsupported Transport
mpeg4.udp-lost|mpeg4|sim+udp-lost|||saved|every UDP datagram from the camera lost (nftables)
gst-rtsp.wrong-password-basic|mpeg4|gst-rtsp|--auth basic --user operator --password s3cret|wrong|connection|GStreamer's server, Basic, wrong password
gst-rtsp.wrong-password-digest|mpeg4|gst-rtsp|--auth digest --user operator --password s3cret|wrong|connection|GStreamer's server, Digest, wrong password
gst-rtsp.udp-lost|mpeg4|gst-rtsp+udp-lost|||saved|GStreamer's server, its UDP lost (nftables)
EOF
}

cleanup() {
  local f
  for f in "$run"/*/nft-table; do
    [ -f "$f" ] && nft delete table inet "$(cat "$f")" 2>/dev/null || true
  done
  # Servers of rows cut short: each row's folder names its server's process.
  for f in "$run"/*/server.pid; do
    [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
  done
  lvp_wine_stop
}

now() { echo "$EPOCHREALTIME"; }

# Starts the row's server in the background; prints its port.
start_server() { # dir kind address options
  local dir=$1 kind=$2 address=$3 options=$4 port line i as=()
  case "$kind" in *udp-lost) as=(setpriv --reuid="$udp_uid" --regid="$udp_uid" --clear-groups) ;; esac
  local cmd=()
  # shellcheck disable=SC2206
  local opts=($options)
  case "${kind%+udp-lost}" in
    none) echo 80; return 0 ;;
    sim) port=80
         [ ${#as[@]} -gt 0 ] && port=8554
         cmd=("$camera" --address "$address" --port "$port" --max-seconds 300 --size 640x480 "${opts[@]}") ;;
    gst-rtsp) cmd=(/usr/bin/python3 "$top/tests/servers/rtsp-server.py" --address "$address" --port 8554 --max-seconds 300 "${opts[@]}") ;;
    lighttpd) cmd=("$top/tests/servers/mjpeg-server.sh" --address "$address" --port 80 --max-seconds 300 "${opts[@]}") ;;
  esac
  mkdir -p "$dir/home"
  chmod 777 "$dir" "$dir/home"
  (cd "$dir" && HOME=$dir/home exec "${as[@]}" "${cmd[@]}" >"$dir/server.log" 2>&1) &
  echo $! >"$dir/server.pid"
  for i in $(seq 1 300); do
    line=$(grep -m1 '^listening' "$dir/server.log" 2>/dev/null || true)
    [ -n "$line" ] && { echo "${line##* }"; return 0; }
    kill -0 "$(cat "$dir/server.pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "faults: the server of $dir did not start: $(head -c 300 "$dir/server.log")" >&2
  return 1
}

# ffmpeg or GStreamer, bounded; writes "seconds|result" to a file.
run_peer() { # outfile picture-file command...
  local result=$1 picture=$2 s rc=0 why
  shift 2
  s=$(now)
  timeout "$limit" "$@" >"$result.log" 2>&1 </dev/null || rc=$?
  local t
  t=$(echo "$(now) - $s" | bc -l | xargs printf '%.2f')
  if [ -s "$picture" ]; then
    why="picture"
    [ "$rc" = 124 ] && why="picture, then no end"
  elif [ "$rc" = 124 ]; then
    why="no end (stopped at $limit s)"
  else
    # The last words of its first error, without URLs (they carry the password).
    why=$(grep -m1 -E 'ERROR|rror|failed|Invalid|denied|Unauthorized|refused|timed out' "$result.log" |
          sed -E 's#[a-z]+://[^ ]*#URL#g; s/^ERROR: from element [^ ]*: //; s/^\[[^]]*\] //' | cut -c1-70 || true)
    [ -n "$why" ] || why="ended without a picture (exit $rc)"
    why="error: $why"
  fi
  echo "$t|${why//|//}" >"$result"
}

run_row() { # index row
  local index=$1 name stream kind options creds right what
  IFS='|' read -r name stream kind options creds right what <<<"$2"
  local address=127.77.70.$index dir=$run/$name port table=
  mkdir -p "$dir/ours" "$dir/peers"
  if [[ "$kind" == *udp-lost ]]; then
    table=lvp_faults_$index
    nft add table inet "$table"
    nft add chain inet "$table" out '{ type filter hook output priority 0; }'
    nft add rule inet "$table" out meta skuid "$udp_uid" meta l4proto udp drop
    echo "$table" >"$dir/nft-table"
  fi
  port=$(start_server "$dir" "$kind" "$address" "$options") || { echo "$name|server did not start" >"$dir/row"; return; }

  local u='' p='' cred=''
  case "$creds" in
    right) u=$user p=$password ;;
    wrong) u=$user p=wrong-$password ;;
  esac
  [ -n "$u" ] && cred="$u:$p@"
  local s_index=1 ip=$address url
  if [ "$stream" = mjpeg ]; then
    s_index=0
    [ "$port" = 80 ] || ip=$address:$port
    url="http://$cred$address:$port/mjpg/1/video.mjpg"
  else
    url="rtsp://$cred$address:$port/mpeg4/1/media.amp"
  fi

  # ffmpeg and GStreamer at the same time as ours: each has its own connection.
  if [ "$stream" = mjpeg ]; then
    run_peer "$dir/peers/ffmpeg" "$dir/peers/ffmpeg.jpg" ffmpeg -nostdin -hide_banner -loglevel error -i "$url" \
      -frames:v 1 -c copy -y "$dir/peers/ffmpeg.jpg" &
    local gst_auth=()
    [ -n "$u" ] && gst_auth=(user-id="$u" user-pw="$p")
    run_peer "$dir/peers/gst" "$dir/peers/gst.jpg" gst-launch-1.0 -q souphttpsrc \
      location="http://$address:$port/mjpg/1/video.mjpg" "${gst_auth[@]}" ! multipartdemux ! identity eos-after=2 \
      ! filesink location="$dir/peers/gst.jpg" &
  else
    run_peer "$dir/peers/ffmpeg" "$dir/peers/ffmpeg.m4v" ffmpeg -nostdin -hide_banner -loglevel error -i "$url" \
      -frames:v 1 -c copy -f m4v -y "$dir/peers/ffmpeg.m4v" &
    local gst_auth=()
    [ -n "$u" ] && gst_auth=(user-id="$u" user-pw="$p")
    run_peer "$dir/peers/gst" "$dir/peers/gst.m4v" gst-launch-1.0 -q rtspsrc \
      location="rtsp://$address:$port/mpeg4/1/media.amp" "${gst_auth[@]}" ! rtpmp4vdepay ! identity eos-after=2 \
      ! filesink location="$dir/peers/gst.m4v" &
  fi

  local steps=(launch "$(winepath -w "$exe")" wait-main set 1000 "$ip" set 1006 "$port" stream "$s_index")
  [ -n "$u" ] && steps+=(set 1001 "$u" set 1002 "$p")
  steps+=(get-settings wait-results 150 close-results exit)
  local text
  text=$(cd "$dir/ours" && timeout 200 wine "$driver" "${steps[@]}" </dev/null 2>&1 | tr -d '\r') || true
  wait
  if [ -f "$dir/server.pid" ]; then
    kill "$(cat "$dir/server.pid")" 2>/dev/null || true
    rm -f "$dir/server.pid"
  fi
  if [ -n "$table" ]; then nft delete table inet "$table" 2>/dev/null || true; rm -f "$dir/nft-table"; fi

  local result ms shown files kind_of
  result=$(sed -n 's/^results: //p' <<<"$text")
  ms=$(sed -n 's/^results after \([0-9]*\) ms$/\1/p' <<<"$text")
  if [ -z "$ms" ]; then
    shown="the driver failed: $(grep -m1 '^failed' <<<"$text" || echo '?')"
    kind_of=none
  else
    case "$result" in
      *"не были сохранены. причина - невозможно подключиться"*) kind_of=connection shown="connection message" ;;
      *"не были сохранены. причина - ошибка "*) kind_of=error shown="error ${result##*ошибка }" shown=${shown%.} ;;
      *"не удалось записать"*) kind_of=write shown="write failure" ;;
      *"были сохранены"*) kind_of=saved shown="saved" ;;
      *) kind_of=other shown="other: $result" ;;
    esac
  fi
  files=$(cd "$dir/ours" && find . -maxdepth 1 -type f -printf '%f ' | sed 's/ $//')
  [ -n "$files" ] || files=none
  echo "$name|$stream|$kind|$what|$right|$kind_of|$shown|${ms:-}|$files|$(cat "$dir/peers/ffmpeg")|$(cat "$dir/peers/gst")" >"$dir/row"
  echo "faults: $name: ours $shown after ${ms:-?} ms" >&2
}

if [ "$table_only" = 0 ]; then
  lvp_wine_start "$win"
  trap cleanup EXIT
  lvp_register_component "$component"
  echo "== Fault table: $(rows | grep -c -E "${only:-.}") rows, $jobs at a time, ffmpeg and GStreamer stopped at $limit s"
  index=0
  pids=()
  while IFS= read -r row; do
    index=$((index + 1))
    name=${row%%|*}
    [ -z "$only" ] || [[ "$name" =~ $only ]] || continue
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.5; done
    run_row "$index" "$row" &
    pids+=($!)
  done < <(rows)
  for p in "${pids[@]}"; do wait "$p" || true; done
fi

# ---------------------------------------------------------------------------
ffmpeg_version=$(ffmpeg -hide_banner -version | sed -n '1s/^ffmpeg version \([^ ]*\).*/\1/p')
gst_version=$(gst-launch-1.0 --version | sed -n 's/^GStreamer \(.*\)$/\1/p' | head -n 1)
{
  echo "# Faults: what our tool does, beside ffmpeg and GStreamer"
  echo
  echo "Made by \`scripts/bench --faults\` (bench/faults.sh); do not edit by hand."
  echo "For every fault the simulated camera (\`camera/\`, see docs/camera.md) and the"
  echo "real servers of \`tests/servers/\` can produce, one row: what LiveViewPlayer.exe"
  echo "under Wine shows (its result text, timed from pressing \"Получить настройки\" to"
  echo "the results window) and which files it leaves in its working directory, and"
  echo "what ffmpeg $ffmpeg_version (\`ffmpeg -i URL -frames:v 1 -c copy\`) and GStreamer"
  echo "$gst_version (\`gst-launch-1.0 souphttpsrc|rtspsrc ... ! identity eos-after=2 ! filesink\`)"
  echo "do on the same fault with their default settings, stopped at $limit s. Each row"
  echo "has its own camera on 127.77.70.N; \"UDP lost\" drops the camera's UDP with"
  echo "nftables. 640 x 480, camera 214; seconds are wall-clock on a loaded machine;"
  echo "ours is timed from the button, the others from their start, so within 0.2 s"
  echo "two times count as the same."
  echo
  echo "Goal: ours ends within 15 s with the right outcome, and sooner than both"
  echo "others or where they do not end. \"right\" is what a careful tool should"
  echo "show: the saved message when a picture can be had despite the fault (over"
  echo "the RTSP connection, where UDP does not bring it), the connection message"
  echo "when no stream could be had, \"error 2\" (the camera reported a failure)"
  echo "when the stream broke after it had started."
  echo
  echo "| fault | server | right | ours | s | files left | ffmpeg | s | GStreamer | s | goal |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
} >"$out.tmp"
missed=()
while IFS= read -r row; do
  name=${row%%|*}
  [ -z "$only" ] || [[ "$name" =~ $only ]] || continue
  f=$run/$name/row
  if [ ! -f "$f" ]; then
    echo "| $name | | | row did not run | | | | | | | |" >>"$out.tmp"
    missed+=("$name: did not run")
    continue
  fi
  IFS='|' read -r _ stream kind what _ got shown ms files ft fr gt gr <"$f"
  # What is right comes from the rows above, so that --table-only follows them.
  IFS='|' read -r _ _ _ _ _ right _ <<<"$row"
  s=''
  [ -n "$ms" ] && s=$(echo "$ms / 1000" | bc -l | xargs printf '%.2f')
  goal=yes why=''
  if [ -z "$s" ]; then goal=no why="no result"
  else
    [ "$got" = "$right" ] || { goal=no why="shows $shown, right is $right"; }
    if [ "$(echo "$s > 15" | bc -l)" = 1 ]; then goal=no why="${why:+$why; }took $s s"; fi
    for peer in "$ft|$fr|ffmpeg" "$gt|$gr|GStreamer"; do
      IFS='|' read -r pt pr pn <<<"$peer"
      case "$pr" in "no end"*) continue ;; esac
      # Ours is timed from the button, the others from their start: within
      # 0.2 s both are instant.
      if [ "$(echo "$s > $pt + 0.2" | bc -l)" = 1 ] && [ "$goal" = yes ]; then goal=slower why="$pn ended sooner ($pt s)"; fi
    done
  fi
  server=${kind/sim/simulated camera}
  server=${server/+udp-lost/, UDP lost}
  server=${server/gst-rtsp/GStreamer RTSP server}
  server=${server/lighttpd/lighttpd}
  server=${server/none/nothing}
  cell="$goal"
  [ -n "$why" ] && cell="$goal: $why"
  echo "| $what ($stream) | $server | $right | $shown | $s | ${files// /, } | $fr | $ft | $gr | $gt | $cell |" >>"$out.tmp"
  [ "$goal" = yes ] || missed+=("$name: $cell")
done < <(rows)
{
  echo
  if [ ${#missed[@]} -eq 0 ]; then
    echo "Every row meets the goal."
  else
    echo "Rows that miss the goal:"
    echo
    for m in "${missed[@]}"; do echo "- $m"; done
  fi
} >>"$out.tmp"
cat >>"$out.tmp" <<'NOTES'

Notes on reading the rows:

- The results window waits up to 100 s (1000 sleeps of 100 ms) for a usable
  sample, and only a saved sample ends that wait: an error the media parser
  reports does not (the tool is made that way). So a fault that breaks the
  stream after connect, or brings no picture at all, shows "error 2" after
  about 100 s, although the component reports it sooner.
- lighttpd holds back its answer to wrong credentials for about a second
  (`curl -u` with a wrong password: 1.01 s every time); a client that ends
  sooner there has not waited for the answer to its own credentials.
- ffmpeg `-c copy` writes the first picture that arrives, damaged or not; ours
  keeps only an undamaged one (a whole JPEG, an intra VOP without loss), which
  under packet loss can take a few intra periods.
- RTP from an address other than the one the camera's SETUP reply names in
  `source=` is not the camera's: ours drops it (docs/component.md) and, with
  no RTP of the camera's arriving, asks for the stream over the RTSP
  connection; ffmpeg and GStreamer take the unannounced sender's packets.
- Connect waits for the camera's first video RTP (over UDP, then over the
  RTSP connection), so a camera that answers PLAY and never sends any is
  reported as not reachable, the connection message.
- "picture" for ffmpeg or GStreamer means a non-empty output file; on a stream
  cut in the middle of a picture that file holds a partial picture.
NOTES
mv "$out.tmp" "$out"
cat "$out"
echo
echo "  Raw output of each row: $run/"
