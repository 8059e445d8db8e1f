#!/bin/bash
# A real MJPEG-over-HTTP server for interoperability tests, on loopback:
# GStreamer encodes (videotestsrc ! jpegenc ! multipartmux ! tcpserversink)
# and lighttpd serves it, with its own Basic and Digest authentication.
#
#   tests/servers/mjpeg-server.sh --port 0 [--address 127.0.0.1]
#       [--auth none|basic|digest --user U --password P] [--size 640x480]
#       [--fps 25] [--max-seconds 600] [--tls] [--tls-version 1.2|1.3]
#
# --tls: a camera set to HTTPS only. The stream is served over TLS on a
# second port, with a self-signed certificate made for this run, and every
# request to PORT is answered with a 301 to the same path there (before any
# authentication: credentials are asked for over TLS only). Needs Debian's
# lighttpd-mod-openssl and openssl.
# --tls-version V: (with --tls) that TLS version and no other, as cameras
# whose web server takes only 1.3 (or still only 1.2) do.
#
# Serves http://ADDRESS:PORT/mjpg/1/video.mjpg and prints "listening ADDRESS PORT"
# on stdout once both processes accept connections (--port 0: a free port is
# picked). Stops on SIGTERM/SIGINT and after --max-seconds, and then ends
# gst-launch and lighttpd and removes its temporary directory. Check it with:
#
#   ffmpeg -f mjpeg -i http://U:P@127.0.0.1:PORT/mjpg/1/video.mjpg -frames:v 1 -c copy out.jpg
#
# Arrangement: tcpserversink sends the bare multipart body, with no HTTP
# response head, so lighttpd's mod_proxy (which wants an HTTP backend) cannot
# front it. Instead the URL is a CGI script that writes the multipart
# Content-Type and then copies the tcpserversink stream; lighttpd streams CGI
# output as it comes (server.stream-response-body = 2), with chunked transfer
# encoding for HTTP/1.1 clients and a close-delimited body for HTTP/1.0.
# tcpserversink gives each new client whole buffers from the next JPEG on
# (sync-method=next-keyframe), so every response starts at a boundary.
#
# Debian packages: lighttpd gstreamer1.0-tools gstreamer1.0-plugins-base
# gstreamer1.0-plugins-good. The password is never printed or written in the
# clear: lighttpd gets an htdigest file (MD5 of user:realm:password).
set -euo pipefail

address=127.0.0.1 port=0 auth=none user= password= size=640x480 fps=25 max_seconds=600 tls=0 tls_version=
realm=lvp-mjpeg boundary=ThisRandomString

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit "${1:-2}"; }
while [ $# -gt 0 ]; do
  case $1 in
    --address) address=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    --auth) auth=$2; shift 2 ;;
    --user) user=$2; shift 2 ;;
    --password) password=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --fps) fps=$2; shift 2 ;;
    --max-seconds) max_seconds=$2; shift 2 ;;
    --tls) tls=1; shift ;;
    --tls-version) tls_version=$2; shift 2 ;;
    -h|--help) usage 0 ;;
    *) echo "mjpeg-server.sh: unknown option $1" >&2; usage ;;
  esac
done
case $address in 127.*) ;; *) echo "mjpeg-server.sh: only loopback addresses are served" >&2; exit 2 ;; esac
case $auth in
  none) ;;
  basic|digest) [ -n "$user" ] && [ -n "$password" ] || { echo "mjpeg-server.sh: --auth needs --user and --password" >&2; exit 2; } ;;
  *) echo "mjpeg-server.sh: bad --auth $auth" >&2; exit 2 ;;
esac
case $user in *:*) echo "mjpeg-server.sh: the user name may not contain ':'" >&2; exit 2 ;; esac
case $tls_version in
  '') ;;
  1.2|1.3) [ "$tls" = 1 ] || { echo "mjpeg-server.sh: --tls-version needs --tls" >&2; exit 2; } ;;
  *) echo "mjpeg-server.sh: bad --tls-version $tls_version" >&2; exit 2 ;;
esac
width=${size%x*} height=${size#*x}

free_port() {
  /usr/bin/python3 -c 'import socket,sys; s=socket.socket(); s.bind((sys.argv[1], 0)); print(s.getsockname()[1])' "$1"
}
# Waits (bounded) until something accepts connections on the port.
wait_port() {
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

dir=$(mktemp -d "${TMPDIR:-/tmp}/lvp-mjpeg.XXXXXX")
pids=()
cleanup() {
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

[ "$port" = 0 ] && port=$(free_port "$address")
gst_port=$(free_port 127.0.0.1)

gst-launch-1.0 -q videotestsrc is-live=true pattern=ball \
  ! "video/x-raw,width=$width,height=$height,framerate=$fps/1" ! jpegenc quality=85 \
  ! multipartmux boundary=$boundary \
  ! tcpserversink host=127.0.0.1 port="$gst_port" sync-method=next-keyframe \
  > "$dir/gst.log" 2>&1 &
pids+=($!)

mkdir -p "$dir/www/mjpg/1"
# The CGI script: its response head, then the bytes of the shared stream.
cat > "$dir/www/mjpg/1/video.mjpg" <<CGI
printf 'Content-Type: multipart/x-mixed-replace; boundary=$boundary\r\nCache-Control: no-cache\r\n\r\n'
exec cat < /dev/tcp/127.0.0.1/$gst_port
CGI

auth_config=
if [ "$auth" != none ]; then
  (umask 077; : > "$dir/htdigest")
  printf '%s:%s:%s\n' "$user" "$realm" "$(printf '%s' "$user:$realm:$password" | md5sum | cut -d' ' -f1)" >> "$dir/htdigest"
  auth_config="auth.backend = \"htdigest\"
auth.backend.htdigest.userfile = \"$dir/htdigest\"
auth.require = ( \"/mjpg/\" => ( \"method\" => \"$auth\", \"realm\" => \"$realm\", \"require\" => \"valid-user\" ) )"
fi
tls_config=
if [ "$tls" = 1 ]; then
  tls_port=$(free_port "$address")
  (umask 077; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
     -subj /CN=lvp-mjpeg -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null) \
    || { echo "mjpeg-server.sh: openssl could not make a certificate" >&2; exit 1; }
  versions=
  [ -n "$tls_version" ] &&
    versions="ssl.openssl.ssl-conf-cmd = ( \"MinProtocol\" => \"TLSv$tls_version\", \"MaxProtocol\" => \"TLSv$tls_version\" )"
  # Authentication only where TLS is: the plain port redirects first.
  tls_config="server.modules += ( \"mod_openssl\", \"mod_redirect\" )
\$SERVER[\"socket\"] == \"$address:$tls_port\" {
  ssl.engine = \"enable\"
  ssl.pemfile = \"$dir/cert.pem\"
  ssl.privkey = \"$dir/key.pem\"
  $versions
  $auth_config
}
\$HTTP[\"scheme\"] == \"http\" {
  url.redirect = ( \"\" => \"https://$address:$tls_port\${url.path}\${qsa}\" )
  url.redirect-code = 301
}"
  auth_config=
fi
cat > "$dir/lighttpd.conf" <<CONF
server.modules = ( "mod_auth", "mod_authn_file", "mod_cgi" )
server.document-root = "$dir/www"
server.bind = "$address"
server.port = $port
server.errorlog = "$dir/error.log"
server.pid-file = "$dir/lighttpd.pid"
server.stream-response-body = 2
server.max-worker = 0
cgi.assign = ( ".mjpg" => "/bin/bash" )
$auth_config
$tls_config
CONF

lighttpd -D -f "$dir/lighttpd.conf" > "$dir/lighttpd.log" 2>&1 &
pids+=($!)

if ! wait_port 127.0.0.1 "$gst_port" || ! wait_port "$address" "$port"; then
  echo "mjpeg-server.sh: servers did not start:" >&2
  cat "$dir/gst.log" "$dir/lighttpd.log" "$dir/error.log" >&2 2>/dev/null || true
  exit 1
fi
echo "listening $address $port"

sleep "$max_seconds" &
pids+=($!)
wait $!
