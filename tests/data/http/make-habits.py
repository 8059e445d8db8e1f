#!/usr/bin/env python3
"""Writes the MJPEG-over-HTTP replies of tests/data/http/habit-*.bin: each one
a 200 answer as a sloppy camera sends it, built from the three pictures of
concatenated-jpeg.bin (327 bytes, 488 bytes with an EXIF thumbnail, 427
bytes). Run it from anywhere; the files are committed, so only rerun it to
change them."""
import os

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "concatenated-jpeg.bin"), "rb") as f:
    data = f.read()
body = data[data.index(b"\r\n\r\n") + 4:]
a, b, c = body[:327], body[327:815], body[817:]
assert len(c) == 427 and all(p[:2] == b"\xff\xd8" and p[-2:] == b"\xff\xd9" for p in (a, b, c))


def head(content_type, extra=b""):
    return (b"HTTP/1.0 200 OK\r\nServer: Camera Web Server\r\nConnection: close\r\n" + extra +
            b"Content-Type: " + content_type + b"\r\n\r\n")


def part(delimiter, payload, length=None):
    out = delimiter + b"\r\nContent-Type: image/jpeg\r\n"
    if length is not None:
        out += b"Content-Length: " + str(length).encode() + b"\r\n"
    return out + b"\r\n" + payload + b"\r\n"


mixed = b"multipart/x-mixed-replace; boundary=myboundary"
d = b"--myboundary"
fixtures = {
    # A CRLF before each SOI, counted by Content-Length.
    "habit-crlf-before-soi": head(mixed) + part(d, b"\r\n" + a, len(a) + 2) + part(d, b"\r\n" + b, len(b) + 2),
    # Fill bytes and zero padding after EOI up to a multiple of 64, counted by Content-Length.
    "habit-fill-after-eoi": head(mixed) + b"".join(
        part(d, p + b"\xff" * 7 + b"\0" * (64 - (len(p) + 7) % 64), len(p) + 7 + (64 - (len(p) + 7) % 64))
        for p in (a, c)),
    # Content-Length 88 bytes short of the picture, then a right one.
    "habit-content-length-short": head(mixed) + part(d, b, len(b) - 88) + part(d, c, len(c)),
    # Content-Length 100 bytes beyond the part: it swallows the next delimiter.
    "habit-content-length-long": head(mixed) + part(d, a, len(a) + 100) + part(d, c, len(c)) + d + b"--\r\n",
    # A part whose EOI never comes, with a Content-Length that agrees, then a whole one.
    "habit-part-without-eoi": head(mixed) + part(d, a[:-2], len(a) - 2) + part(d, c, len(c)),
    # The header says one boundary, the body delimits with another.
    "habit-boundary-differs": head(mixed) + part(b"--ipcamera_frame", a, len(a)) + part(b"--ipcamera_frame", b) +
                              b"--ipcamera_frame--\r\n",
    # No boundary parameter at all; parts without Content-Length.
    "habit-no-boundary-parameter": head(b"multipart/x-mixed-replace") + part(b"--frame", c) + part(b"--frame", a),
    # image/jpg (sic): pictures one after another, CRLF between them.
    "habit-image-jpg": head(b"image/jpg") + a + b"\r\n" + b + b"\r\n" + c,
    # application/octet-stream: pictures back to back.
    "habit-octet-stream": head(b"application/octet-stream") + c + a,
}
for name, content in fixtures.items():
    with open(os.path.join(here, name + ".bin"), "wb") as f:
        f.write(content)
