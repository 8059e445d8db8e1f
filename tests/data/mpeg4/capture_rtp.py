"""Runs a sender command with PORT replaced by a free loopback UDP port and
records what arrives there (RTP) and on PORT+1 (RTCP), each datagram as a
16-bit big-endian length and its bytes, into <out>.rtp and <out>.rtcp.
Bounded: stops 2 s after the sender exits, or after 30 s in all."""
import select
import socket
import subprocess
import sys
import time

out, command = sys.argv[1], sys.argv[2:]

def bind_pair():
    for port in range(40000, 40200, 2):
        try:
            rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            rtp.bind(("127.0.0.1", port))
            rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            rtcp.bind(("127.0.0.1", port + 1))
            return port, rtp, rtcp
        except OSError:
            continue
    raise SystemExit("no free loopback port pair")

port, rtp, rtcp = bind_pair()
for s in (rtp, rtcp):
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
sender = subprocess.Popen([a.replace("PORT", str(port)) for a in command])
records = {rtp: [], rtcp: []}
start = time.monotonic()
ended = None
while time.monotonic() - start < 30:
    if ended is None and sender.poll() is not None:
        ended = time.monotonic()
    if ended is not None and time.monotonic() - ended > 2:
        break
    ready, _, _ = select.select([rtp, rtcp], [], [], 0.1)
    for s in ready:
        records[s].append(s.recv(65536))
if sender.poll() is None:
    sender.kill()
for s, name in ((rtp, ".rtp"), (rtcp, ".rtcp")):
    with open(out + name, "wb") as f:
        for d in records[s]:
            f.write(len(d).to_bytes(2, "big") + d)
print(f"{len(records[rtp])} RTP, {len(records[rtcp])} RTCP datagrams")
