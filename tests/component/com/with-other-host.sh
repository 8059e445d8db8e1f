#!/usr/bin/env bash
# Runs one component test against a camera that redirects to another host
# (HTTP, or RTSP's DESCRIBE):
#   with-other-host.sh CAMERA [camera options...] -- [other host options...] -- COMMAND [args...]
# starts a second simulated camera on 127.77.11.2 (an address of its own, a
# free port) that records every request head it receives, then the camera
# with its options and --fault=redirect-elsewhere=127.77.11.2:PORT, both by
# with-camera.sh, around COMMAND. Fails when COMMAND fails, when the other
# host received no request, or when any request it received carried
# credentials: those go only to the camera the operator named.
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

if [ "${LVP_OTHER_HOST_INNER:-}" = 1 ]; then
  # Inside the other host's with-camera.sh: its port is known now.
  # The camera itself on the usual address, not the other host's.
  unset LVP_OTHER_HOST_INNER LVP_SERVER_ADDRESS
  exec "$here/with-camera.sh" "$camera" "${camera_args[@]}" \
    --fault=redirect-elsewhere="$LVP_CAMERA_ADDRESS:$LVP_CAMERA_PORT" -- "$@"
fi

record=$(mktemp)
trap 'rm -f "$record"' EXIT
LVP_SERVER_ADDRESS=127.77.11.2 LVP_OTHER_HOST_INNER=1 "$here/with-camera.sh" "$camera" --size 320x240 \
  --record "$record" "${other_args[@]}" -- "$0" "$camera" "${camera_args[@]}" -- -- "$@"
status=$?
[ "$status" = 77 ] && exit 77

if ! grep -qE '^(GET|OPTIONS|DESCRIBE) ' "$record"; then
  echo "FAIL: the redirect to the other host was not followed (it received no request)"
  status=1
fi
if grep -qi '^authorization:' "$record"; then
  echo "FAIL: credentials were sent to the other host, which the operator did not name:"
  grep -i '^authorization:' "$record" | sed 's/:.*/: (withheld)/'
  status=1
fi
exit $status
