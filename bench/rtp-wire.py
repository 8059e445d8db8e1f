#!/usr/bin/python3
"""Counts the RTP that goes over the loopback interface of the network
namespace it runs in, as the senders' kernel passed it on: what a camera
sent, to set beside what the receiver's socket and the receiver counted.

    bench/rtp-wire.py --out FILE [--max-seconds 300]

Root (a packet socket on lo). Runs until SIGTERM/SIGINT or --max-seconds,
then writes one line per stream (destination port and SSRC):

    wire port P ssrc S packets N first F last L missing M

where M counts the sequence numbers between the first and the last that
never went over the wire (the sender lost them before its kernel), and one
line with the packet socket's own statistics,

    capture seen N dropped D

so that a capture that could not keep up is told, not taken for the sender's
loss. Only outgoing frames are counted (loopback shows each one twice).
Every 10 ms it also reads /proc/net/udp and udp6 of the namespace, and
writes for each UDP port that ever had data waiting

    socket port P peak B drops D

B being the most bytes seen waiting in that socket's receive buffer (as the
kernel counts them against SO_RCVBUF) and D the datagrams the kernel dropped
for it, as last seen.
"""
import argparse
import signal
import socket
import struct
import sys
import threading
import time

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4
SOL_PACKET = 263
PACKET_STATISTICS = 6
SO_RCVBUFFORCE = 33


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--max-seconds", type=int, default=300)
    return parser.parse_args()


class Stream:
    def __init__(self, seq):
        self.packets = 0
        self.first = seq
        self.extended = seq  # the last sequence number, unwrapped
        self.seen = set()

    def add(self, seq):
        # Unwrap relative to the last one (RFC 3550 A.1's idea, no reordering on lo).
        delta = (seq - (self.extended & 0xFFFF)) & 0xFFFF
        if delta >= 0x8000:
            delta -= 0x10000
        self.extended += delta
        self.seen.add(self.extended)
        self.packets += 1


def rtp_of(frame):
    """(destination port, ssrc, seq) of an RTP/UDP/IPv4 or IPv6 frame, or None."""
    if len(frame) < 14:
        return None
    ethertype = struct.unpack_from("!H", frame, 12)[0]
    if ethertype == 0x0800:
        ihl = (frame[14] & 0x0F) * 4
        if frame[14 + 9] != 17:
            return None
        udp = 14 + ihl
    elif ethertype == 0x86DD:
        if frame[14 + 6] != 17:
            return None
        udp = 14 + 40
    else:
        return None
    if len(frame) < udp + 8 + 12:
        return None
    port = struct.unpack_from("!H", frame, udp + 2)[0]
    rtp = udp + 8
    if frame[rtp] >> 6 != 2:
        return None
    payload_type = frame[rtp + 1] & 0x7F
    if 72 <= payload_type <= 76:  # RTCP (RFC 5761 §4)
        return None
    seq, _, ssrc = struct.unpack_from("!HII", frame, rtp + 2)
    return port, ssrc, seq


class SocketWatch(threading.Thread):
    """Peak receive queue and drops per local UDP port."""

    def __init__(self):
        super().__init__(daemon=True)
        self.peak = {}
        self.drops = {}
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            for table in ("/proc/net/udp", "/proc/net/udp6"):
                try:
                    with open(table) as lines:
                        next(lines)
                        for line in lines:
                            fields = line.split()
                            port = int(fields[1].rsplit(":", 1)[1], 16)
                            queued = int(fields[4].split(":")[1], 16)
                            drops = int(fields[-1])
                            if queued or drops:
                                self.peak[port] = max(self.peak.get(port, 0), queued)
                                self.drops[port] = max(self.drops.get(port, 0), drops)
                except (OSError, ValueError, IndexError, StopIteration):
                    pass
            self.stopping.wait(0.01)


def main():
    args = parse_args()
    capture = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    capture.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 64 * 1024 * 1024)
    capture.bind(("lo", 0))
    capture.settimeout(0.2)
    streams = {}
    stopping = []
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, lambda *_: stopping.append(True))
    watch = SocketWatch()
    watch.start()
    print("capturing", flush=True)
    end = time.monotonic() + args.max_seconds
    while not stopping and time.monotonic() < end:
        try:
            frame, address = capture.recvfrom(65536)
        except socket.timeout:
            continue
        except InterruptedError:
            continue
        if address[2] != PACKET_OUTGOING:
            continue
        found = rtp_of(frame)
        if not found:
            continue
        port, ssrc, seq = found
        stream = streams.get((port, ssrc))
        if stream is None:
            stream = streams[(port, ssrc)] = Stream(seq)
        stream.add(seq)
    watch.stopping.set()
    watch.join()
    seen, dropped = struct.unpack("II", capture.getsockopt(SOL_PACKET, PACKET_STATISTICS, 8))
    with open(args.out, "w") as out:
        for (port, ssrc), stream in sorted(streams.items()):
            last = max(stream.seen)
            first = min(stream.seen)
            missing = (last - first + 1) - len(stream.seen)
            out.write(f"wire port {port} ssrc {ssrc:08x} packets {stream.packets} first {first & 0xFFFF} "
                      f"last {last & 0xFFFF} missing {missing}\n")
        for port in sorted(watch.peak):
            out.write(f"socket port {port} peak {watch.peak[port]} drops {watch.drops[port]}\n")
        out.write(f"capture seen {seen} dropped {dropped}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
