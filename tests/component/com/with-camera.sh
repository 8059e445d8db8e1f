#!/usr/bin/env bash
# Runs one component test against the simulated camera or a real server:
#   with-camera.sh SERVER [server options...] -- COMMAND [args...]
# starts SERVER (lvp-camera on 127.77.0.101, or tests/servers/rtsp-server.py or
# mjpeg-server.sh on 127.77.0.100, a camera address other than the one the
# client runs on, as a real camera's is) with a free port, waits for its
# "listening ADDRESS PORT" line, exports LVP_CAMERA_ADDRESS and
# LVP_CAMERA_PORT, runs COMMAND and stops the server (by its PID).
# Exits 77 (the tests' skip code) when the camera has not been built, or
# when a real server cannot start here (its packages are missing).
set -u
camera=$1
shift
camera_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  camera_args+=("$1")
  shift
done
[ "${1:-}" = "--" ] && shift

if [ ! -x "$camera" ]; then
  echo "simulated camera not built: $camera (build the native tree first)"
  exit 77
fi

real_server=0
launcher=()
address=${LVP_SERVER_ADDRESS:-127.77.0.101}  # with-other-host.sh names a second one
case $camera in
  *.py) real_server=1; launcher=(/usr/bin/python3); address=${LVP_SERVER_ADDRESS:-127.77.0.100} ;;
  *.sh) real_server=1; address=${LVP_SERVER_ADDRESS:-127.77.0.100} ;;
  *) camera_args=(--quiet "${camera_args[@]}") ;;
esac

out=$(mktemp)
tls_dir=
trap 'rm -f "$out"; [ -n "$tls_dir" ] && rm -rf "$tls_dir"' EXIT
# LVP_CAMERA_TLS=1: the camera speaks TLS only, with a self-signed
# certificate made here for this run (as a camera makes its own); nothing
# of it is kept.
if [ "${LVP_CAMERA_TLS:-0}" = 1 ]; then
  tls_dir=$(mktemp -d)
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=lvp-camera \
    -keyout "$tls_dir/key.pem" -out "$tls_dir/cert.pem" 2>/dev/null || { echo "openssl could not make a certificate"; exit 1; }
  camera_args+=(--tls-cert "$tls_dir/cert.pem" --tls-key "$tls_dir/key.pem")
  export LVP_CAMERA_FINGERPRINT
  LVP_CAMERA_FINGERPRINT=$(openssl x509 -in "$tls_dir/cert.pem" -noout -fingerprint -sha256 | sed 's/.*=//')
fi
"${launcher[@]}" "$camera" --address "$address" --port 0 --max-seconds 120 "${camera_args[@]}" >"$out" 2>&1 </dev/null &
camera_pid=$!

port=
for _ in $(seq 1 300); do
  line=$(grep -m1 '^listening ' "$out" 2>/dev/null || true)
  if [ -n "$line" ]; then
    port=$(awk '{print $3}' <<<"$line")
    break
  fi
  kill -0 "$camera_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "the simulated camera did not start:"
  cat "$out"
  kill "$camera_pid" 2>/dev/null
  wait "$camera_pid" 2>/dev/null
  [ "$real_server" = 1 ] && exit 77
  exit 1
fi

export LVP_CAMERA_ADDRESS=$address
export LVP_CAMERA_PORT=$port
"$@"
status=$?

kill "$camera_pid" 2>/dev/null
wait "$camera_pid" 2>/dev/null
exit $status
