#!/usr/bin/env bash
# Runs one component test against many simulated cameras at once:
#   with-cameras.sh CAMERA COUNT [camera options...] -- COMMAND [args...]
# starts COUNT cameras (lvp-camera), each on an address of its own,
# 127.100.101.1 to 127.100.101.COUNT, with a free port, waits for every
# "listening ADDRESS PORT" line, exports LVP_CAMERAS ("ADDRESS:PORT ..." in
# that order), runs COMMAND and stops the cameras (by their PIDs).
# Exits 77 (the tests' skip code) when the camera has not been built.
set -u
camera=$1
count=$2
shift 2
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
if [ "$count" -lt 1 ] || [ "$count" -gt 254 ]; then
  echo "between 1 and 254 cameras, not $count"
  exit 1
fi

work=$(mktemp -d)
pids=()
stop_cameras() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap stop_cameras EXIT

for i in $(seq 1 "$count"); do
  "$camera" --quiet --address "127.100.101.$i" --port 0 --max-seconds 300 "${camera_args[@]}" \
    >"$work/$i.out" 2>&1 </dev/null &
  pids+=("$!")
done

cameras=()
for i in $(seq 1 "$count"); do
  line=
  for _ in $(seq 1 300); do
    line=$(grep -m1 '^listening ' "$work/$i.out" 2>/dev/null || true)
    [ -n "$line" ] && break
    kill -0 "${pids[$((i - 1))]}" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$line" ]; then
    echo "camera $i did not start:"
    cat "$work/$i.out"
    exit 1
  fi
  cameras+=("$(awk '{print $2 ":" $3}' <<<"$line")")
done

export LVP_CAMERAS="${cameras[*]}"
"$@"
exit $?
