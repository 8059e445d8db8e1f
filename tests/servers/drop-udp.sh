#!/usr/bin/env bash
# Runs a Python server script with its UDP dropped on the way out, as a
# firewall between a camera and the operator's PC would: the server runs as
# an unprivileged user id of its own (setpriv), and an nftables table of its
# own drops UDP sent by that user. TCP goes through. The table is removed
# and the server stopped when this script ends (SIGTERM, SIGINT or the
# server's own end).
#
#   drop-udp.sh SCRIPT.py [args...]
#   drop-udp.sh --check      exits 0 when it can work here, 77 when not
#
# Needs root, nft (nftables) and setpriv (util-linux); exits 77 without them.
set -u
script=${1:?usage: drop-udp.sh SCRIPT.py [args...] | --check}
shift
[ "$(id -u)" = 0 ] || { echo "drop-udp.sh: needs root"; exit 77; }
command -v nft >/dev/null || { echo "drop-udp.sh: nft (nftables) not installed"; exit 77; }
command -v setpriv >/dev/null || { echo "drop-udp.sh: setpriv not installed"; exit 77; }

if [ "$script" = --check ]; then
  nft add table inet "lvp_drop_udp_check_$$" 2>/dev/null || exit 77
  nft delete table inet "lvp_drop_udp_check_$$"
  exit 0
fi

# A user id no account has, distinct per run, so that parallel runs and the
# machine's own users are never affected.
uid=$((42000 + $$ % 20000))
table="lvp_drop_udp_$$"
home=$(mktemp -d "${TMPDIR:-/tmp}/lvp-drop-udp.XXXXXX")
cp "$script" "$home/server.py"
chown -R "$uid:$uid" "$home"
chmod 700 "$home"

child=
cleanup() {
  trap - EXIT TERM INT
  if [ -n "$child" ]; then
    kill "$child" 2>/dev/null
    wait "$child" 2>/dev/null
  fi
  echo "drop-udp.sh: dropped UDP $(nft list table inet "$table" 2>/dev/null | grep -o 'packets [0-9]*' | head -1)"
  nft delete table inet "$table" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
trap 'exit 0' TERM INT

nft add table inet "$table" || exit 77
nft add chain inet "$table" out '{ type filter hook output priority 0; policy accept; }'
nft add rule inet "$table" out meta skuid "$uid" meta l4proto udp counter drop

HOME=$home setpriv --reuid="$uid" --regid="$uid" --clear-groups /usr/bin/python3 "$home/server.py" "$@" &
child=$!
wait "$child"
status=$?
child=
exit $status
