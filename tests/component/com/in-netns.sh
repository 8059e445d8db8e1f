#!/usr/bin/env bash
# Runs a command in a network namespace of its own, made here and removed
# at the end: only a loopback interface, with multicast on it and a route
# for 224.0.0.0/4 through it, so that multicast between a server and a
# client stays inside the namespace.
#   in-netns.sh [--wine COMPONENT.dll] [--host "ADDRESS NAME"] COMMAND [args...]
# --wine: Wine creates sockets in its wineserver, so a Windows client in the
# namespace needs a wineserver there too: a fresh 32-bit prefix (about 6 s)
# with COMPONENT.dll registered, exported as WINEPREFIX, removed at the end.
# --host: COMMAND sees an /etc/hosts with that line added (a mount
# namespace of its own with a copy bound over it; the real file untouched),
# for a camera known by a name that resolves to an IPv6 address.
# Exits 77 (the tests' skip code) when no namespace can be made here (not
# root, no iproute2).
set -u
component=
host_line=
while [ $# -gt 0 ]; do
  case $1 in
    --wine) component=$2; shift 2 ;;
    --host) host_line=$2; shift 2 ;;
    *) break ;;
  esac
done
[ "$(id -u)" = 0 ] || { echo "in-netns.sh: needs root"; exit 77; }
command -v ip >/dev/null || { echo "in-netns.sh: ip (iproute2) not installed"; exit 77; }
ns="lvp-mcast-$$"
ip netns add "$ns" 2>/dev/null || { echo "in-netns.sh: no network namespace can be made here"; exit 77; }
prefix=
hosts=
cleanup() {
  [ -n "$hosts" ] && rm -f "$hosts"
  if [ -n "$prefix" ]; then
    WINEPREFIX=$prefix wineserver -k 2>/dev/null
    rm -rf "$prefix"
  fi
  ip netns delete "$ns" 2>/dev/null
}
trap cleanup EXIT
in_ns() { ip netns exec "$ns" "$@"; }
in_ns ip link set lo up
in_ns ip link set lo multicast on
in_ns ip route add 224.0.0.0/4 dev lo
if [ -n "$component" ]; then
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/lvp-netns-prefix.XXXXXX")
  export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # Started inside the namespace, and kept until the end; not on our pipes.
  in_ns wineserver -p </dev/null >/dev/null 2>&1
  in_ns wineboot -i </dev/null >/dev/null 2>&1
  in_ns wine regsvr32 /s "$component" </dev/null >/dev/null 2>&1 || { echo "in-netns.sh: $component does not register"; exit 1; }
fi
if [ -n "$host_line" ]; then
  hosts=$(mktemp "${TMPDIR:-/tmp}/lvp-netns-hosts.XXXXXX")
  { cat /etc/hosts; echo "$host_line"; } >"$hosts"
  in_ns unshare -m sh -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$hosts" "$@"
  exit $?
fi
in_ns "$@"
