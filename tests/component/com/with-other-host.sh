#!/usr/bin/env bash
# Runs one component test against a camera that redirects to another host:
#   with-other-host.sh CAMERA [camera options...] -- [other host options...] -- COMMAND [args...]
# starts a second simulated camera on 127.77.11.2 (an address of its own, a
# free port) that records every request head it receives, then runs
# with-camera.sh with CAMERA, its options and
# --fault=redirect-elsewhere=127.77.11.2:PORT around COMMAND. Fails when
# COMMAND fails, when the other host received no request, or when any
# request it received carried credentials: those go only to the camera the
# operator named.
set -u
here=$(cd "$(dirname "$0")" && pwd)
camera=$1
shift
camera_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do camera_args+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
other_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do other_args+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift

if [ ! -x "$camera" ]; then
  echo "simulated camera not built: $camera (build the native tree first)"
  exit 77
fi

other_address=127.77.11.2
out=$(mktemp)
record=$(mktemp)
trap 'rm -f "$out" "$record"' EXIT
"$camera" --quiet --address "$other_address" --port 0 --max-seconds 120 --size 320x240 --record "$record" \
  "${other_args[@]}" >"$out" 2>&1 </dev/null &
other_pid=$!
port=
for _ in $(seq 1 300); do
  port=$(awk '/^listening /{print $3; exit}' "$out" 2>/dev/null)
  [ -n "$port" ] && break
  kill -0 "$other_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "the other host did not start:"
  cat "$out"
  kill "$other_pid" 2>/dev/null
  wait "$other_pid" 2>/dev/null
  exit 1
fi

"$here/with-camera.sh" "$camera" "${camera_args[@]}" --fault=redirect-elsewhere=$other_address:$port -- "$@"
status=$?
kill "$other_pid" 2>/dev/null
wait "$other_pid" 2>/dev/null

if ! grep -q '^GET ' "$record"; then
  echo "FAIL: the redirect to $other_address:$port was not followed (it received no request)"
  status=1
fi
if grep -qi '^authorization:' "$record"; then
  echo "FAIL: credentials were sent to $other_address:$port, a host the operator did not name:"
  grep -i '^authorization:' "$record" | sed 's/:.*/: (withheld)/'
  status=1
fi
exit $status
