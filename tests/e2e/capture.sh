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
#
# Environment (set by CTest): LVP_WIN_BUILD_DIR, LVP_NATIVE_BUILD_DIR, WINEPREFIX.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/lib/camera.sh
. "$top/scripts/lib/camera.sh"

camera=sim camera_args="" drop_udp=0 stream=mpeg4 ip=127.77.0.1 port=8554 user= password= expect= files=yes size=640x480 block=0
field= serve_port= tls=0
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

base=$(mktemp -d "${TMPDIR:-/tmp}/lvp-e2e.XXXXXX")
work="$base/work"
mkdir "$work"
camera_pid=
cleanup() {
  if [ -n "$camera_pid" ]; then
    kill "$camera_pid" 2>/dev/null
    wait "$camera_pid" 2>/dev/null
  fi
  rm -rf "$base"
}
trap cleanup EXIT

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
  sim) start_camera "$sim" --address "$ip" --port "$serve_port" --max-seconds 300 $camera_args ;;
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

steps=(launch "$(winepath -w "$exe")" wait-main set 1000 "$field" set 1006 "$port" stream "$stream_index")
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
elif [ "$files" = no ]; then
  leftover=$(cd "$work" && find . -maxdepth 1 -name '*.bin' -type f | tr '\n' ' ')
  [ -z "$leftover" ] || fail "files written although none should be: $leftover"
fi
echo "PASS"
