#!/bin/bash
# Checks the interoperability servers (and the simulated camera, when its
# path is given) with ffmpeg as the reference client: for each server and
# each authentication mode, one picture is fetched and probed for codec and
# size, and a wrong password must be refused.
#
#   tests/servers/check-servers.sh [build/native/camera/lvp-camera]
#
# Prints one line per case and exits non-zero if any failed. Loopback only;
# every server is started with --max-seconds and stopped at the end.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
camera=${1:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/lvp-check.XXXXXX")
server_pid=
failures=0
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
    server_pid=
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT

# start_server COMMAND...: runs it, waits (bounded) for "listening ADDR PORT", sets port.
start_server() {
  "$@" > "$work/out" 2> "$work/err" &
  server_pid=$!
  port=
  for _ in $(seq 150); do
    read -r word _ port < "$work/out" 2>/dev/null && [ "$word" = listening ] && return 0
    sleep 0.1
  done
  echo "  (no listening line from $1)"; tail -5 "$work/err"
  return 1
}

# check NAME URL EXPECTED-PROBE EXTENSION [ffmpeg input options...]
check() {
  local name=$1 url=$2 expected=$3 output="$work/picture.$4"
  shift 4
  rm -f "$output"
  timeout 20 ffmpeg -nostdin -hide_banner -loglevel error "$@" -i "$url" -frames:v 1 -c copy -y "$output" 2> "$work/ffmpeg.err"
  local probed
  probed=$(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 "$output" 2>/dev/null)
  if [ "$probed" = "$expected" ]; then
    echo "PASS $name ($probed)"
  else
    echo "FAIL $name: got '$probed', expected '$expected'"; tail -2 "$work/ffmpeg.err"
    failures=$((failures + 1))
  fi
}

refused() {
  local name=$1 url=$2
  shift 2
  if timeout 20 ffmpeg -nostdin -hide_banner -loglevel error "$@" -i "$url" -frames:v 1 -f null - 2> "$work/ffmpeg.err" ||
     ! grep -q "401" "$work/ffmpeg.err"; then
    echo "FAIL $name: a wrong password was not refused with 401"; failures=$((failures + 1))
  else
    echo "PASS $name (401)"
  fi
}

run_cases() { # label scheme-kind auth
  local label=$1 kind=$2 auth=$3 credentials= bad=
  if [ "$auth" != none ]; then credentials="bob:pa55@"; bad="bob:wrong@"; fi
  if [ "$kind" = rtsp ] || [ "$kind" = both ]; then
    check "$label rtsp $auth" "rtsp://${credentials}127.0.0.1:$port/mpeg4/1/media.amp" "mpeg4,320,240" m4v \
      -rtsp_transport udp
    [ "$auth" != none ] && refused "$label rtsp $auth wrong password" "rtsp://${bad}127.0.0.1:$port/mpeg4/1/media.amp" -rtsp_transport udp
  fi
  if [ "$kind" = http ] || [ "$kind" = both ]; then
    check "$label mjpeg $auth" "http://${credentials}127.0.0.1:$port/mjpg/1/video.mjpg" "mjpeg,320,240" jpg -f mjpeg
    [ "$auth" != none ] && refused "$label mjpeg $auth wrong password" "http://${bad}127.0.0.1:$port/mjpg/1/video.mjpg" -f mjpeg
  fi
  return 0
}

for auth in none basic digest; do
  args=(--port 0 --size 320x240 --max-seconds 60)
  [ "$auth" != none ] && args+=(--auth "$auth" --user bob --password pa55)
  if [ -n "$camera" ]; then
    start_server "$camera" --address 127.0.0.1 --quiet "${args[@]}" && run_cases lvp-camera both "$auth"
    stop_server
  fi
  start_server /usr/bin/python3 "$here/rtsp-server.py" "${args[@]}" && run_cases rtsp-server.py rtsp "$auth"
  stop_server
  start_server "$here/mjpeg-server.sh" "${args[@]}" && run_cases mjpeg-server.sh http "$auth"
  stop_server
done
[ "$failures" -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures > 0))
