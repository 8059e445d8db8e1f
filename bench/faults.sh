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
# Impaired-path rows (server "KIND+path:WIREFILTER-OPTIONS") run one after
# another, after the others, between two network namespaces of ours: the
# server in one (127.77.81.1), ffmpeg, GStreamer and our tool (a Wine prefix
# and wineserver of its own) in the other (127.77.81.2), joined by vde's
# wirefilter, which delays, reorders and drops frames both ways (this kernel
# has no netem). Namespaces and their processes are ended at exit.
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
mjpeg.first-picture-after-6s|mjpeg|sim|--fault=first-picture-after=6000||saved|the first picture 6 s after the 200 head
mjpeg.first-picture-after-12s|mjpeg|sim|--fault=first-picture-after=12000||saved|the first picture 12 s after the 200 head
mjpeg.drop-in-first-picture-once|mjpeg|sim|--fault=drop-mid-picture-once||saved|closed in the middle of the first picture of each client's first stream only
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
mpeg4.drop-in-first-picture|mpeg4|sim|--fault=drop-mid-picture=0||connection|RTSP closed in the middle of the first picture
mpeg4.drop-in-first-picture-once|mpeg4|sim|--fault=drop-mid-picture-once||saved|RTSP closed in the middle of the first picture of each client's first session only
mpeg4.stream-ended|mpeg4|sim|--fault=stop-after=1||saved|RTCP BYE and close after the first picture
mpeg4.refuse-udp|mpeg4|sim|--fault=refuse-udp||saved|SETUP over UDP answered 461 Unsupported Transport
mpeg4.udp-lost|mpeg4|sim+udp-lost|||saved|every UDP datagram from the camera lost (nftables)
mpeg4.first-rtp-late-6s|mpeg4|sim|--fault=first-rtp-late=6000||saved|PLAY answered at once, the first RTP of each PLAY 6 s later
mpeg4.first-rtp-late-12s|mpeg4|sim|--fault=first-rtp-late=12000||saved|PLAY answered at once, the first RTP of each PLAY 12 s later
mpeg4.setup-answer-late|mpeg4|sim|--fault=answer-late=SETUP:5500||saved|every SETUP answered 5.5 s late
gst-rtsp.wrong-password-basic|mpeg4|gst-rtsp|--auth basic --user operator --password s3cret|wrong|connection|GStreamer's server, Basic, wrong password
gst-rtsp.wrong-password-digest|mpeg4|gst-rtsp|--auth digest --user operator --password s3cret|wrong|connection|GStreamer's server, Digest, wrong password
gst-rtsp.udp-lost|mpeg4|gst-rtsp+udp-lost|||saved|GStreamer's server, its UDP lost (nftables)
mpeg4.fast-start|mpeg4|sim|--fault=fast-start||saved|fast start: the GOP since the last intra VOP at once on PLAY
mpeg4.burst-at-play|mpeg4|sim|--fault=burst-at-play||saved|pictures encoded since DESCRIBE sent at once at PLAY
mpeg4.tcp-only|mpeg4|sim|--fault=tcp-only||saved|TCP only: 461 to UDP, interleaved=20-21 of its own choosing
mpeg4.wrong-ssrc-zero|mpeg4|sim|--fault=wrong-ssrc=0||saved|SETUP's reply says ssrc=0, the packets carry another
mpeg4.wrong-ssrc-stale|mpeg4|sim|--fault=wrong-ssrc=stale||saved|SETUP's reply names a stale SSRC
mpeg4.race-sender|mpeg4|sim|--fault=race-sender||saved|a sender elsewhere with the camera's SSRC, 40 ms before the camera
mpeg4.config-size|mpeg4|sim|--fault=config-size=8191x8191||saved|config= names 8191 x 8191, the VOL in band 640 x 480
path.gst-rtt100|mpeg4|gst-rtsp+path:-d 50|||saved|GStreamer's server, 100 ms round trip
path.gst-rtt800|mpeg4|gst-rtsp+path:-d 400|||saved|GStreamer's server, 800 ms round trip
path.gst-jitter|mpeg4|gst-rtsp+path:-d 50+50 -N|||saved|GStreamer's server, 50 ms of jitter either way, reordering
path.sim-jitter|mpeg4|sim+path:-d 50+50 -N|||saved|50 ms of jitter either way, reordering
path.sim-fast-start-rtt100|mpeg4|sim+path:-d 50|--fault=fast-start||saved|fast start, 100 ms round trip
path.sim-loss5|mpeg4|sim+path:-l 5|||saved|5 % of frames lost both ways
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
  path_teardown
}

# --- impaired paths -------------------------------------------------------
path_server=lvp-faults-srv path_client=lvp-faults-cli
path_dir=$win/faults-path
path_server_ip=127.77.81.1 path_client_ip=127.77.81.2

# A namespace with only 127.0.0.1/32 on lo and ADDRESS/24 on a tap: with
# route_localnet, 127/8 addresses then travel over the tap like any other.
path_namespace() { # name tap address
  ip netns add "$1"
  ip netns exec "$1" sh -c "ip link set lo up; ip addr del 127.0.0.1/8 dev lo; ip addr add 127.0.0.1/32 dev lo;
    sysctl -qw net.ipv4.conf.all.route_localnet=1; ip tuntap add dev $2 mode tap; ip link set $2 up;
    ip addr add $3/24 dev $2"
}

path_setup() {
  [ -d /run/netns ] && ip netns list | grep -q "^$path_server" && path_teardown
  mkdir -p "$path_dir"
  path_namespace "$path_server" tapS "$path_server_ip"
  path_namespace "$path_client" tapC "$path_client_ip"
  ip netns exec "$path_server" vde_switch --daemon --hub --tap tapS --sock "$path_dir/switch" \
    </dev/null >"$path_dir/switch.log" 2>&1
  # Our tool's own Wine there: its sockets are the wineserver's, which must
  # live in the client's namespace.
  ip netns exec "$path_client" bash -c ". scripts/lib/wine-env.sh; lvp_wine_start '$path_dir';
    lvp_register_component '$component'; echo \$DISPLAY >'$path_dir/display'" </dev/null >"$path_dir/wine.log" 2>&1
}

# wirefilter between the switch and the client's tap; a new one per row.
path_link() { # wirefilter options
  local pid
  for pid in $(ip netns pids "$path_client" 2>/dev/null); do
    [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = wirefilter ] && kill "$pid" 2>/dev/null
  done
  sleep 0.3
  # shellcheck disable=SC2086
  ip netns exec "$path_client" setsid -f sh -c "sleep infinity | wirefilter -v '$path_dir/switch:tap://tapC' $1" \
    </dev/null >"$path_dir/wirefilter.log" 2>&1
  # The first frames also learn the neighbours' addresses: let them pass before the row.
  local i
  for i in $(seq 1 50); do
    ip netns exec "$path_client" bash -c "exec 3<>/dev/tcp/$path_server_ip/9" 2>/dev/null && break
    ip netns exec "$path_client" ip neigh show "$path_server_ip" | grep -q -E 'REACHABLE|STALE|DELAY' && break
    sleep 0.2
  done
}

path_teardown() {
  local ns pid
  for ns in "$path_client" "$path_server"; do
    ip netns list 2>/dev/null | grep -q "^$ns\b" || continue
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  done
  sleep 0.5
  for ns in "$path_client" "$path_server"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
}

# The saved MPEG-4 sample's first VOP: "I (VOL)", "I", "P", "B", "S" or "no
# VOP", and "forged" when it carries the race sender's user data.
vop_type() { # file
  [ -s "$1" ] || { echo "-"; return; }
  /usr/bin/python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
vop = data.find(b"\0\0\1\xb6")
kind = "no VOP" if vop < 0 or vop + 4 >= len(data) else "IPBS"[data[vop + 4] >> 6]
vol = any(data.find(bytes([0, 0, 1, c])) >= 0 and data.find(bytes([0, 0, 1, c])) < (vop if vop >= 0 else len(data))
          for c in range(0x20, 0x30))
out = kind + (" (VOL)" if vol and kind != "no VOP" else "")
if b"lvp-forged" in data:
    out += ", forged"
print(out)
PY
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
  local address=127.77.70.$index dir=$run/$name port table= path= inC=()
  if [[ "$kind" == *+path:* ]]; then
    path=${kind#*+path:}
    kind=${kind%%+path:*}
    address=$path_server_ip
    inC=(ip netns exec "$path_client")
    path_link "$path"
  fi
  mkdir -p "$dir/ours" "$dir/peers"
  if [[ "$kind" == *udp-lost ]]; then
    table=lvp_faults_$index
    nft add table inet "$table"
    nft add chain inet "$table" out '{ type filter hook output priority 0; }'
    nft add rule inet "$table" out meta skuid "$udp_uid" meta l4proto udp drop
    echo "$table" >"$dir/nft-table"
  fi
  if [ -n "$path" ]; then
    port=$(ip netns exec "$path_server" bash -c "$(declare -f start_server); $(declare -p camera top udp_uid);
      start_server '$dir' '$kind' '$address' '$options'") || { echo "$name|server did not start" >"$dir/row"; return; }
  else
    port=$(start_server "$dir" "$kind" "$address" "$options") || { echo "$name|server did not start" >"$dir/row"; return; }
  fi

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
    run_peer "$dir/peers/ffmpeg" "$dir/peers/ffmpeg.m4v" "${inC[@]}" ffmpeg -nostdin -hide_banner -loglevel error -i "$url" \
      -frames:v 1 -c copy -f m4v -y "$dir/peers/ffmpeg.m4v" &
    local gst_auth=()
    [ -n "$u" ] && gst_auth=(user-id="$u" user-pw="$p")
    run_peer "$dir/peers/gst" "$dir/peers/gst.m4v" "${inC[@]}" gst-launch-1.0 -q rtspsrc \
      location="rtsp://$address:$port/mpeg4/1/media.amp" "${gst_auth[@]}" ! rtpmp4vdepay ! identity eos-after=2 \
      ! filesink location="$dir/peers/gst.m4v" &
  fi

  local steps=(launch "$(winepath -w "$exe")" wait-main set 1000 "$ip" set 1006 "$port" stream "$s_index")
  [ -n "$u" ] && steps+=(set 1001 "$u" set 1002 "$p")
  steps+=(get-settings wait-results 150 close-results exit)
  local text
  if [ -n "$path" ]; then
    text=$(cd "$dir/ours" && timeout 200 "${inC[@]}" env WINEPREFIX="$path_dir/wineprefix" DISPLAY="$(cat "$path_dir/display")" \
           wine "$driver" "${steps[@]}" </dev/null 2>&1 | tr -d '\r') || true
  else
    text=$(cd "$dir/ours" && timeout 200 wine "$driver" "${steps[@]}" </dev/null 2>&1 | tr -d '\r') || true
  fi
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
  # The sample file (not the media type, *_MT*) our tool saved, and the
  # first picture of each peer's output.
  local vops='' sample
  if [ "$stream" = mpeg4 ]; then
    sample=$(cd "$dir/ours" && find . -maxdepth 1 -type f -name '*.bin' ! -name '*_MT*' -printf '%f\n' | head -n 1)
    vops="$(vop_type "$dir/ours/${sample:-none}")/$(vop_type "$dir/peers/ffmpeg.m4v")/$(vop_type "$dir/peers/gst.m4v")"
  fi
  [ -z "$path" ] || kind="$kind+path:$path"
  echo "$name|$stream|$kind|$what|$right|$kind_of|$shown|${ms:-}|$files|$(cat "$dir/peers/ffmpeg")|$(cat "$dir/peers/gst")|$vops" >"$dir/row"
  echo "faults: $name: ours $shown after ${ms:-?} ms" >&2
}

if [ "$table_only" = 0 ]; then
  lvp_wine_start "$win"
  trap cleanup EXIT
  lvp_register_component "$component"
  echo "== Fault table: $(rows | grep -c -E "${only:-.}") rows, $jobs at a time, ffmpeg and GStreamer stopped at $limit s"
  index=0
  pids=()
  paths=()
  while IFS= read -r row; do
    index=$((index + 1))
    name=${row%%|*}
    [ -z "$only" ] || [[ "$name" =~ $only ]] || continue
    case "$row" in *"+path:"*) paths+=("$index|$row"); continue ;; esac
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.5; done
    run_row "$index" "$row" &
    pids+=($!)
  done < <(rows)
  for p in "${pids[@]}"; do wait "$p" || true; done
  if [ ${#paths[@]} -gt 0 ]; then
    path_setup
    # One at a time, each in a shell of its own: its wait is for its peers only.
    for p in "${paths[@]}"; do run_row "${p%%|*}" "${p#*|}" & wait $! || true; done
    path_teardown
  fi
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
  echo "The VOP columns give the first VOP of what each kept (ours: the sample"
  echo "file; the peers: their output), \"(VOL)\" when the VOL came with it,"
  echo "\"forged\" when it is the race sender's. Path rows run between network"
  echo "namespaces through vde's wirefilter (its options as given, each way)."
  echo
  echo "| fault | server | right | ours | s | VOP | files left | ffmpeg | s | VOP | GStreamer | s | VOP | goal |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
} >"$out.tmp"
missed=()
while IFS= read -r row; do
  name=${row%%|*}
  [ -z "$only" ] || [[ "$name" =~ $only ]] || continue
  f=$run/$name/row
  if [ ! -f "$f" ]; then
    echo "| $name | | | row did not run | | | | | | | | | | |" >>"$out.tmp"
    missed+=("$name: did not run")
    continue
  fi
  IFS='|' read -r _ stream kind what _ got shown ms files ft fr gt gr vops <"$f"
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
  IFS=/ read -r vop_ours vop_ffmpeg vop_gst <<<"${vops:-//}"
  # A saved sample that is forged, or (the component's own promise) no intra
  # VOP where the camera sent one, is not the right picture.
  case "$vop_ours" in
    *forged*) [ "$goal" = yes ] && { goal=no why="saved a forged picture"; } ;;
    P*|B*|S*) [ "$goal" = yes ] && { goal=no why="saved a $vop_ours-VOP, not an intra VOP"; } ;;
  esac
  # The simulated camera encodes 640 x 480 (start_server): file names of
  # another size took it from somewhere else than the pictures.
  if [ "$right" = saved ] && [ "$got" = saved ] && [ "$stream" = mpeg4 ] && [[ "$kind" == sim* ]] &&
     [[ "$files" != *_640480_* ]] && [ "$goal" = yes ]; then
    goal=no why="files name another size than the pictures' 640 x 480"
  fi
  path_opts=''
  [[ "$kind" == *+path:* ]] && { path_opts=" (wirefilter ${kind#*+path:})"; kind=${kind%%+path:*}; }
  server=${kind/sim/simulated camera}
  server=${server/+udp-lost/, UDP lost}
  server=${server/gst-rtsp/GStreamer RTSP server}
  server=${server/lighttpd/lighttpd}
  server=${server/none/nothing}$path_opts
  cell="$goal"
  [ -n "$why" ] && cell="$goal: $why"
  echo "| $what ($stream) | $server | $right | $shown | $s | $vop_ours | ${files// /, } | $fr | $ft | $vop_ffmpeg | $gr | $gt | $vop_gst | $cell |" >>"$out.tmp"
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
  sample, and only a saved sample or a file that cannot be written ends that wait: an error the media parser
  reports does not (the tool is made that way). So a fault that breaks the
  stream after connect, or brings no picture at all, shows "error 2" after
  about 100 s, although the component reports it sooner.
- lighttpd holds back its answer to wrong credentials for about a second
  (`curl -u` with a wrong password: 1.01 s every time); a client that ends
  sooner there has not waited for the answer to its own credentials.
- ffmpeg `-c copy` writes the first picture that arrives, damaged or not; ours
  keeps only an undamaged one (a whole JPEG, an intra VOP without loss): over
  UDP a damaged first intra VOP makes it leave UDP for the RTSP connection at
  once, where the camera's new session starts on an intra VOP.
- RTP from another address than the camera's own (source=, or the RTSP
  peer's without it) is taken at once when PLAY's RTP-Info proves it the
  camera's (its SSRC, a sequence number just after seq=, a timestamp near
  rtptime=, numbers only a peer on the RTSP connection knows); without such
  proof it is held back for 200 ms and taken only if the camera's own
  address sends nothing meanwhile (docs/component.md). So a sender
  elsewhere never wins by being first (the race row: its numbers are its
  own, as a forger that does not see the RTSP connection has them), while
  ffmpeg and GStreamer take the first sender's packets, or, GStreamer,
  cannot sort the two streams out.
- Connect waits for the camera's first whole picture (over UDP, then over
  the RTSP connection), so a camera that answers PLAY and never sends any
  is reported as not reachable, the connection message, within seconds; one
  that closes inside its first picture gets one new session within
  connect's budget (the "once" rows), and the connection message when that
  one closes too.
- Over HTTP the first JPEG after the 200 answer may take what is left of
  connect's 14 s (the first-picture-after rows), so a camera that answers
  and never sends a picture is reported after 14 s, not after a phase.
- Without RTP over UDP within PLAY's round trip and three picture times
  (0.3 s at least, 0.7 s at most), UDP is left for the RTSP connection; a
  camera that then refuses TCP gets UDP again, with the rest of connect's
  budget.
- Connect has one budget of 14 s: every answer, the first RTP and the first
  picture may take what is left of it, so a camera that answers late or
  starts its stream late is saved, and one that never sends ends at 14 s.
  A camera whose first RTP comes late after each PLAY costs the UDP grace
  once: nothing comes over UDP within it, UDP is left, and the camera's
  delay starts again on the interleaved PLAY; ffmpeg, which waits on UDP,
  is that much sooner.
- "picture" for ffmpeg or GStreamer means a non-empty output file; on a stream
  cut in the middle of a picture that file holds a partial picture.
NOTES
mv "$out.tmp" "$out"
cat "$out"
echo
echo "  Raw output of each row: $run/"
