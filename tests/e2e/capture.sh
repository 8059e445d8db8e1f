#!/usr/bin/env bash
# One end-to-end capture: the real LiveViewPlayer.exe under Wine, with our
# media parser registered, against a camera on loopback, driven from outside
# by lvp-drive. Checks the result text and the files in the working directory.
#
#   capture.sh [options]
#     --camera sim|none|gst-rtsp|lighttpd-mjpeg   what answers (default sim)
#     --camera-args "..."    extra options for that camera
#     --drop-camera-udp      gst-rtsp only: the server's UDP is dropped by a firewall rule (tests/servers/drop-udp.sh)
#     --stream mjpeg|mpeg4   stream type picked in the tool (default mpeg4)
#     --ip ADDRESS           camera address (default 127.77.0.1); MJPEG is always on port 80
#     --field TEXT           typed into the IP field instead of ADDRESS (the forms operators type)
#     --serve-port N         the camera listens there (MJPEG: a port the field names; https: 443)
#     --tls                  sim only: the camera speaks TLS, with a self-signed certificate made for the run
#     --port N               RTSP port typed into the tool (default 8554)
#     --user U --password P  typed into the tool (default: the tool's defaults)
#     --expect TEXT          the result text must contain TEXT (UTF-8)
#     --files yes|no         the two files must be there and valid / no .bin file at all
#     --size WxH             the size both files must name (default 640x480)
#     --block-files          create directories with the two names first, so the files cannot be written
#     --files media-type     only the media-type file must be there and valid (with --hold-sample: and
#                            the earlier sample file as it was)
#     --hold-sample          an earlier sample file is in the folder, held open without sharing by another
#                            process (lvp-drive) for the whole run; it must be unchanged afterwards
#     --disk-room BYTES      the working folder is a small tmpfs with BYTES free (0: full), in a mount
#                            namespace of this test's own, with a wineserver of its own (see below)
#     --pictures-below N     the capture must end before the camera has sent N pictures: the camera
#                            ends its stream after N (stop-after) and must never have got that far
#     --camera-log TEXT      the camera's log must contain TEXT
#
# Environment (set by CTest): LVP_WIN_BUILD_DIR, LVP_NATIVE_BUILD_DIR, WINEPREFIX.
set -uo pipefail
all_args=("$@")
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/lib/camera.sh
. "$top/scripts/lib/camera.sh"

camera=sim camera_args="" drop_udp=0 stream=mpeg4 ip=127.77.0.1 port=8554 user= password= expect= files=yes size=640x480 block=0
field= serve_port= tls=0 hold=0 disk_room= pictures_below= camera_log_expect=
while [ $# -gt 0 ]; do
  case "$1" in
    --camera) camera=$2; shift ;;
    --camera-args) camera_args=$2; shift ;;
    --drop-camera-udp) drop_udp=1 ;;
    --stream) stream=$2; shift ;;
    --ip) ip=$2; shift ;;
    --field) field=$2; shift ;;
    --serve-port) serve_port=$2; shift ;;
    --tls) tls=1 ;;
    --port) port=$2; shift ;;
    --user) user=$2; shift ;;
    --password) password=$2; shift ;;
    --expect) expect=$2; shift ;;
    --files) files=$2; shift ;;
    --size) size=$2; shift ;;
    --block-files) block=1 ;;
    --hold-sample) hold=1 ;;
    --disk-room) disk_room=$2; shift ;;
    --pictures-below) pictures_below=$2; shift ;;
    --camera-log) camera_log_expect=$2; shift ;;
    *) echo "capture.sh: unknown option $1"; exit 2 ;;
  esac
  shift
done

win=${LVP_WIN_BUILD_DIR:?}
native=${LVP_NATIVE_BUILD_DIR:-$top/build/native}
exe="$win/app/LiveViewPlayer.exe"
driver="$win/tests/e2e/driver/lvp-drive.exe"
inspect="$native/tests/e2e/inspect/lvp-inspect"
sim="$native/camera/lvp-camera"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
[ -x "$inspect" ] || skip "native build missing ($inspect)"
[ -x "$sim" ] || [ "$camera" != sim ] || skip "simulated camera missing ($sim)"
[ -n "${DISPLAY:-}" ] || skip "no display (scripts/test starts Xvfb)"

# A full disk: the working folder becomes a small tmpfs in a mount namespace
# of our own. Wine opens files in its wineserver, not in the program, so the
# shared wineserver outside would never see that mount: the run gets a
# wineserver of its own inside, on an overlay of the prefix (the prefix itself
# is never written), with the component registered there.
if [ -n "$disk_room" ] && [ -z "${LVP_E2E_OWN_MOUNTS:-}" ]; then
  command -v unshare >/dev/null || skip "unshare missing"
  unshare -m --propagation private true 2>/dev/null || skip "no mount namespace can be made here"
  LVP_E2E_OWN_MOUNTS=1 exec unshare -m --propagation private bash "$0" "${all_args[@]}"
fi

base=$(mktemp -d "${TMPDIR:-/tmp}/lvp-e2e.XXXXXX")
work="$base/work"
mkdir "$work"
camera_pid=
own_server=0
cleanup() {
  if [ -n "$camera_pid" ]; then
    kill "$camera_pid" 2>/dev/null
    wait "$camera_pid" 2>/dev/null
  fi
  if [ "$own_server" = 1 ]; then
    wineserver -k </dev/null >/dev/null 2>&1
    umount "$base/prefix" "$base/layers" "$work" 2>/dev/null
  fi
  rm -rf "$base"
}
trap cleanup EXIT

if [ -n "$disk_room" ]; then
  # 16 pages; a filler (not a .bin, hidden from the listing) takes all but BYTES.
  mount -t tmpfs -o size=64k,mode=0755 lvp-e2e-work "$work" || skip "no tmpfs can be mounted here"
  head -c $((65536 - disk_room)) /dev/zero >"$work/.filler" 2>/dev/null
  avail=$(df --output=avail -B1 "$work" | tail -n 1 | tr -d ' ')
  [ "$avail" = "$disk_room" ] || fail "the working folder has $avail bytes free, not $disk_room"
  mkdir "$base/layers" "$base/prefix"
  mount -t tmpfs -o size=512m lvp-e2e-prefix "$base/layers" || skip "no tmpfs can be mounted here"
  mkdir "$base/layers/upper" "$base/layers/work"
  mount -t overlay lvp-e2e-prefix -o "lowerdir=$WINEPREFIX,upperdir=$base/layers/upper,workdir=$base/layers/work" \
    "$base/prefix" || skip "no overlay of the prefix can be mounted here"
  export WINEPREFIX="$base/prefix"
  own_server=1
  # As scripts/test does it: a server that outlives each command (a while,
  # not for ever, should this script be killed), services started detached.
  wineserver -p10 </dev/null >/dev/null 2>&1
  . "$top/scripts/lib/wine-env.sh"
  lvp_register_component "$win/component/com/mediaparser.dll"
  wine cmd /c exit </dev/null >/dev/null 2>&1
fi

case "$stream" in
  mjpeg) stream_index=0 default_port=80 ;;
  mpeg4) stream_index=1 default_port=$port ;;
  *) fail "--stream is mjpeg or mpeg4" ;;
esac
serve_port=${serve_port:-$default_port}
[ -n "$field" ] || field=$ip
if [ "$tls" = 1 ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=lvp-camera \
    -keyout "$base/key.pem" -out "$base/cert.pem" 2>/dev/null || fail "openssl could not make a certificate"
  camera_args="$camera_args --tls-cert $base/cert.pem --tls-key $base/key.pem"
fi

start_camera() {  # command... ; waits for its "listening" line
  "$@" >"$base/camera.log" 2>&1 &
  camera_pid=$!
  lvp_wait_listening "$base/camera.log" "$camera_pid" && return 0
  fail "camera did not start: $(head -c 500 "$base/camera.log")"
}

# shellcheck disable=SC2086
case "$camera" in
  none) ;;
  sim)
    [ -n "$pictures_below" ] && camera_args="$camera_args --fault=stop-after=$pictures_below"
    start_camera "$sim" --address "$ip" --port "$serve_port" --max-seconds 300 $camera_args ;;
  gst-rtsp)
    /usr/bin/python3 -c 'import gi; gi.require_version("GstRtspServer", "1.0")' 2>/dev/null || skip "GStreamer RTSP server not installed"
    if [ "$drop_udp" = 1 ]; then
      "$top/tests/servers/drop-udp.sh" --check >/dev/null 2>&1 || skip "no firewall rule can be made here (drop-udp.sh needs root, nft, setpriv)"
      start_camera "$top/tests/servers/drop-udp.sh" "$top/tests/servers/rtsp-server.py" --address "$ip" --port "$serve_port" $camera_args
    else
      start_camera /usr/bin/python3 "$top/tests/servers/rtsp-server.py" --address "$ip" --port "$serve_port" $camera_args
    fi ;;
  lighttpd-mjpeg)
    command -v lighttpd >/dev/null || skip "lighttpd not installed"
    start_camera "$top/tests/servers/mjpeg-server.sh" --address "$ip" --port "$serve_port" $camera_args ;;
  *) fail "unknown camera $camera" ;;
esac

w=${size%x*} h=${size#*x}
mt="214_${w}${h}_MT${stream_index}.bin"
sample="214_${w}${h}_${stream_index}.bin"
if [ "$block" = 1 ]; then mkdir "$work/$mt" "$work/$sample"; fi
earlier="an earlier capture's sample"
[ "$hold" = 1 ] && printf '%s' "$earlier" >"$work/$sample"

steps=()
[ "$hold" = 1 ] && steps+=(hold "$sample")
steps+=(launch "$(winepath -w "$exe")" wait-main set 1000 "$field" set 1006 "$port" stream "$stream_index")
[ -n "$user" ] && steps+=(set 1001 "$user")
[ -n "$password" ] && steps+=(set 1002 "$password")
steps+=(get-settings wait-results 150 close-results button-visible exit)
out=$(cd "$work" && timeout 240 wine "$driver" "${steps[@]}" </dev/null 2>&1)
status=$?
out=${out//$'\r'/}
echo "$out"
[ $status -eq 0 ] || fail "the driver failed (exit $status)"
text=$(sed -n 's/^results: //p' <<<"$out")
[ -n "$expect" ] && { [[ "$text" == *"$expect"* ]] || fail "result text lacks: $expect"; }
grep -q '^button hidden$' <<<"$out" || fail "the get-settings button is still visible after the run"
grep -q '^exited 0$' <<<"$out" || fail "the program did not end cleanly"
if [ -n "$pictures_below" ]; then
  # The camera ends its stream after that many pictures and says so; the
  # capture must have hung up before (a wait that ran on would have taken
  # ~25 pictures a second for 100 s).
  ! grep -q 'fault stop-after' "$base/camera.log" ||
    fail "the camera sent $pictures_below pictures before the capture ended: $(grep 'fault stop-after' "$base/camera.log")"
fi
if [ -n "$camera_log_expect" ]; then
  grep -qF -- "$camera_log_expect" "$base/camera.log" || fail "the camera's log lacks: $camera_log_expect"
fi
if [ "$hold" = 1 ]; then
  [ "$(cat "$work/$sample")" = "$earlier" ] || fail "the held sample file changed"
fi

if [ "$files" = yes ]; then
  listing=$(cd "$work" && ls -1 | sort | tr '\n' ' ')
  want=$(printf '%s\n' "$mt" "$sample" | sort | tr '\n' ' ')
  [ "$listing" = "$want" ] || fail "files in the working directory: '$listing', expected '$want'"
  info=$("$inspect" mediatype "$work/$mt") || fail "media-type file: $info"
  echo "media type: $info"
  codec=$([ "$stream" = mjpeg ] && echo MJPEG || echo MPEG4)
  [[ "$info" == *"codec=$codec width=$w height=$h"* ]] || fail "media-type file names another codec or size"
  s=$("$inspect" sample "$work/$sample") || fail "sample file: $s"
  echo "sample: $s"
  case "$stream" in
    mjpeg) [ "$s" = "jpeg ${w}x${h}" ] || fail "sample is not a whole ${w}x${h} JPEG" ;;
    mpeg4) [[ "$s" == mpeg4* ]] || fail "sample is not a VOP" ;;
  esac
  if [ -n "$password" ] && grep -q -a -- "$password" "$work/$mt" "$work/$sample"; then
    fail "a file holds the password"
  fi
elif [ "$files" = media-type ]; then
  listing=$(cd "$work" && ls -1 | sort | tr '\n' ' ')
  want="$mt "
  [ "$hold" = 1 ] && want=$(printf '%s\n' "$mt" "$sample" | sort | tr '\n' ' ')
  [ "$listing" = "$want" ] || fail "files in the working directory: '$listing', expected '$want'"
  info=$("$inspect" mediatype "$work/$mt") || fail "media-type file: $info"
  echo "media type: $info"
elif [ "$files" = no ]; then
  leftover=$(cd "$work" && find . -maxdepth 1 -name '*.bin' -type f | tr '\n' ' ')
  [ -z "$leftover" ] || fail "files written although none should be: $leftover"
fi
echo "PASS"
