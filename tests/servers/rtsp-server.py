#!/usr/bin/python3
"""A real RTSP server for interoperability tests: GStreamer's RTSP server
streaming MPEG-4 Part 2 (avenc_mpeg4, rtpmp4vpay) over RTP/UDP, RTP
interleaved on the RTSP connection (also tunnelled over HTTP, on the same
port) or RTP multicast, on loopback.

    /usr/bin/python3 tests/servers/rtsp-server.py --port 0 [--address 127.0.0.1]
        [--auth none|basic|digest --user U --password P] [--size 640x480]
        [--fps 25] [--intra-period 25] [--max-seconds 600]
        [--protocols udp+tcp|udp|tcp|multicast...] [--multicast-group 239.255.77.1]

Serves rtsp://ADDRESS:PORT/mpeg4/1/media.amp and prints "listening ADDRESS PORT"
on stdout once bound (--port 0 lets the system pick the port). Stops on
SIGTERM/SIGINT and after --max-seconds. Check it with ffmpeg:

    ffmpeg -rtsp_transport udp -i rtsp://U:P@127.0.0.1:PORT/mpeg4/1/media.amp \
        -frames:v 1 -c copy out.m4v

Debian packages: python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base
gstreamer1.0-plugins-good gstreamer1.0-libav. Passwords are never printed.
"""
import argparse
import ipaddress
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

MOUNT = "/mpeg4/1/media.amp"


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--auth", choices=("none", "basic", "digest"), default="none")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--size", default="640x480")
    parser.add_argument("--fps", type=int, default=25)
    parser.add_argument("--intra-period", type=int, default=25)
    parser.add_argument("--max-seconds", type=int, default=600)
    parser.add_argument("--protocols", default="udp+tcp",
                        help="lower transports the server offers: any of udp, tcp, multicast joined by +")
    parser.add_argument("--multicast-group", default="239.255.77.1",
                        help="first group address of the pool multicast clients get (TTL 1)")
    args = parser.parse_args()
    if not ipaddress.ip_address(args.address).is_loopback:
        parser.error("only loopback addresses are served")
    if args.auth != "none" and not (args.user and args.password):
        parser.error("--auth needs --user and --password")
    width, _, height = args.size.partition("x")
    args.width, args.height = int(width), int(height)
    return args


def retime_encoder(encoder):
    """On Debian 12 avenc_mpeg4 stamps its output with a bogus time, and the
    RTSP server then never sends a packet. Without B-frames the encoder has no
    delay: it pushes each picture from inside the chain call of its input, so
    the output takes the timestamps of the input being encoded. (A queue of
    inputs would drift when the encoder drops a picture, as it does once after
    the pipeline is prerolled for DESCRIBE and restarted for PLAY.)"""
    current = {}

    def on_input(pad, info):
        buffer = info.get_buffer()
        current["times"] = (buffer.pts, buffer.dts, buffer.duration)
        return Gst.PadProbeReturn.OK

    def on_output(pad, info):
        times = current.get("times")
        if times:
            pts, dts, duration = times
            buffer = info.get_buffer()
            buffer.pts, buffer.dts, buffer.duration = pts, pts if dts == Gst.CLOCK_TIME_NONE else dts, duration
        return Gst.PadProbeReturn.OK

    encoder.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, on_input)
    encoder.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, on_output)


def main():
    args = parse_args()
    Gst.init(None)

    server = GstRtspServer.RTSPServer()
    server.set_address(args.address)
    server.set_service(str(args.port))

    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(
        "( videotestsrc pattern=smpte "
        f"! video/x-raw,width={args.width},height={args.height},framerate={args.fps}/1 "
        f"! videoconvert ! avenc_mpeg4 name=encoder gop-size={args.intra_period} max-bframes=0 bitrate=2000000 "
        "! rtpmp4vpay name=pay0 pt=96 )")
    factory.connect("media-configure",
                    lambda _factory, media: retime_encoder(media.get_element().get_by_name("encoder")))

    if args.auth != "none":
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "user")
        if args.auth == "basic":
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        else:
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
            auth.add_digest(args.user, args.password, token)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role("user", "media.factory.access", True)
        permissions.add_permission_for_role("user", "media.factory.construct", True)
        factory.set_permissions(permissions)

    protocols = GstRtsp.RTSPLowerTrans(0)
    for name in args.protocols.split("+"):
        protocols |= {"udp": GstRtsp.RTSPLowerTrans.UDP, "tcp": GstRtsp.RTSPLowerTrans.TCP,
                      "multicast": GstRtsp.RTSPLowerTrans.UDP_MCAST}[name]
    factory.set_protocols(protocols)
    if "multicast" in args.protocols.split("+"):
        pool = GstRtspServer.RTSPAddressPool()
        first = ipaddress.ip_address(args.multicast_group)
        pool.add_range(str(first), str(first + 15), 5000, 5100, 1)
        factory.set_address_pool(pool)

    server.get_mount_points().add_factory(MOUNT, factory)
    if server.attach(None) == 0:
        print(f"rtsp-server.py: cannot listen on {args.address}:{args.port}", file=sys.stderr)
        return 1
    print(f"listening {args.address} {server.get_bound_port()}", flush=True)

    loop = GLib.MainLoop()
    for number in (signal.SIGINT, signal.SIGTERM):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, number, loop.quit)
    GLib.timeout_add_seconds(args.max_seconds, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
