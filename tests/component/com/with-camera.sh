#!/usr/bin/env bash
# Runs one component test against the simulated camera:
#   with-camera.sh CAMERA [camera options...] -- COMMAND [args...]
# starts CAMERA on 127.0.0.1 with a free port, waits for its
# "listening ADDRESS PORT" line, exports LVP_CAMERA_ADDRESS and
# LVP_CAMERA_PORT, runs COMMAND and stops the camera (by its PID).
# Exits 77 (the tests' skip code) when the camera has not been built.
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

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$camera" --address 127.0.0.1 --port 0 --max-seconds 120 --quiet "${camera_args[@]}" >"$out" 2>&1 </dev/null &
camera_pid=$!

port=
for _ in $(seq 1 200); do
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
  exit 1
fi

export LVP_CAMERA_ADDRESS=127.0.0.1
export LVP_CAMERA_PORT=$port
"$@"
status=$?

kill "$camera_pid" 2>/dev/null
wait "$camera_pid" 2>/dev/null
exit $status
