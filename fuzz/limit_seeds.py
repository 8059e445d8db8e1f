#!/usr/bin/python3
# Writes the named seeds that take each parser to its limits and just past
# them: header lines and blocks, chunk-size lines and trailers, multipart
# preambles and part headers, SDP lines and whole descriptions, requests
# from the camera on the RTSP connection, redirects past the last one
# followed. Most of them are larger than libFuzzer's default 4096-byte
# inputs; each such target gives its max_len in fuzz/fuzz_<name>.options.
# Run from the top of the tree; it overwrites only the files named here.
#
#   fuzz/limit_seeds.py
import os

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
KIB = 1024


def seed(target, name, data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    os.makedirs(os.path.join(CORPUS, target), exist_ok=True)
    with open(os.path.join(CORPUS, target, name), "wb") as f:
        f.write(data)


# fuzz_http: one byte for the piece size (1 + b % 64), then the response.
STEP64 = "\x3f"
seed("http", "limit-header-line", STEP64 + "HTTP/1.1 200 OK\r\nX-Long: " + "a" * (8 * KIB + 16) + "\r\n\r\n")
seed("http", "limit-header-line-at", STEP64 + "HTTP/1.1 200 OK\r\nX-Long: " + "a" * (8 * KIB - 12) + "\r\n\r\n")
seed("http", "limit-header-block",
     STEP64 + "HTTP/1.1 200 OK\r\n" + "".join("X-Fill-%03d: %s\r\n" % (i, "b" * 680) for i in range(100)) + "\r\n")
CHUNKED = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
seed("http", "limit-chunk-size-line", STEP64 + CHUNKED + "10;ext=" + "x" * (4 * KIB + 16) + "\r\n0123456789abcdef\r\n0\r\n\r\n")
seed("http", "limit-chunk-trailer",
     STEP64 + CHUNKED + "5\r\nhello\r\n0\r\n" + "".join("X-Trailer: %s\r\n" % ("c" * 500) for _ in range(40)) + "\r\n")

# fuzz_multipart: one byte for the boundary (b % 5: 1 is "myboundary") and
# the piece size (1 + (b >> 3) * 7): 0xF1 is "myboundary" in pieces of 211.
MYB = "\xf1"
JPEG = "\xff\xd8\xff\xdb\x00\x04\x00\x00\xff\xd9"
seed("multipart", "limit-part-headers",
     MYB + "--myboundary\r\nContent-Type: image/jpeg\r\n" +
     "".join("X-Header-%02d: %s\r\n" % (i, "h" * 450) for i in range(40)) + "\r\n" + JPEG + "\r\n--myboundary--\r\n")
# The blank line that ends the headers comes in the piece that takes them
# past the limit: the header block is found, but too late. With pieces of
# 211 bytes, the 78th brings the buffer from 16233 bytes to past 16384, and
# the 16420-byte header block ends inside it.
HEADERS = "Content-Type: image/jpeg\r\n" + "".join("X-Header-%02d: %s\r\n" % (i, "h" * 400) for i in range(39))
HEADERS += "X-Pad: " + "p" * (16420 - 4 - 7 - len(HEADERS)) + "\r\n\r\n"
assert len(HEADERS) == 16420
seed("multipart", "limit-part-headers-end-past-limit", MYB + "--myboundary\r\n" + HEADERS + JPEG + "\r\n--myboundary--\r\n")
seed("multipart", "limit-preamble-line", MYB + "p" * (16 * KIB + 300) + "\r\n--myboundary\r\n\r\n" + JPEG + "\r\n--myboundary--\r\n")

# fuzz_sdp: the description itself.
SDP_HEAD = "v=0\r\no=- 1 1 IN IP4 127.77.0.1\r\ns=t\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
SDP_VIDEO = ("m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n"
             "a=fmtp:96 profile-level-id=1;config=000001B001000001B58913000001000000012000C48D8800F514043C1463000001B24C61766335382E3133342E313030\r\n"
             "a=control:trackID=1\r\n")
seed("sdp", "limit-line", SDP_HEAD + "a=x-long:" + "l" * (16 * KIB + 8) + "\r\n" + SDP_VIDEO)
seed("sdp", "limit-line-config", SDP_HEAD + SDP_VIDEO.replace("config=", "config=" + "00" * (4 * KIB + 2)))
seed("sdp", "limit-description", SDP_HEAD + "".join("a=x-fill:%s\r\n" % ("f" * 1000) for _ in range(66)) + SDP_VIDEO)

# fuzz_mediatype: an MJPEG type with codec configuration, which only MPEG-4 has.
def le16(v):
    return bytes([v & 255, v >> 8])


def le32(v):
    return bytes([(v >> s) & 255 for s in (0, 8, 16, 24)])


def media_type(codec, width, height, pt, rate, config, description, url):
    total = 28 + 12 + len(config) + len(description) + len(url)
    out = b"LVMT" + le16(1) + le16(codec) + le32(width) + le32(height) + le32(pt) + le32(rate) + le32(total)
    for part in (config, description, url):
        out += le32(len(part)) + part
    return out


seed("mediatype", "mjpeg-with-config",
     media_type(1, 640, 480, 0, 0, b"\x00\x00\x01\xb0", b"multipart/x-mixed-replace; boundary=myboundary",
                b"http://127.77.0.1/mjpg/1/video.mjpg"))

# fuzz_rtsp_session: one byte of set-up (0: UDP then TCP, no challenge
# answered), then records op, length, bytes; op 6 answers the request in
# flight with "RTSP/1.0 " + the bytes and our CSeq after the status line.
def op(code, data=b""):
    if isinstance(data, str):
        data = data.encode("latin-1")
    out = b""
    while True:
        piece, data = data[:255], data[255:]
        out += bytes([code, len(piece)]) + piece
        if not data or code != 0:
            return out


def answer(text):
    assert len(text) <= 255
    return op(6, text)


OPTIONS_OK = answer("200 OK\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n\r\n")
redirect = answer("301 Moved Permanently\r\nLocation: rtsp://127.77.0.1:8554/mpeg4/2/media.amp\r\n\r\n")
seed("rtsp_session", "redirect-past-limit", b"\x00" + redirect * 4)
seed("rtsp_session", "redirect-other-port-past-limit",
     b"\x00" + b"".join(answer("302 Found\r\nLocation: rtsp://127.77.0.1:%d/mpeg4/1/media.amp\r\n\r\n" % (8555 + i))
                        for i in range(4)))
seed("rtsp_session", "redirect-without-location", b"\x00" + answer("301 Moved Permanently\r\n\r\n"))
seed("rtsp_session", "redirect-cannot-follow",
     b"\x00" + answer("302 Found\r\nLocation: http://127.77.0.1/mjpg/1/video.mjpg\r\n\r\n"))
# Requests of the camera's own on the RTSP connection (RFC 2326 §10):
# a head that never ends, one that ends just past the limit, a body whose
# Content-Length takes the whole over it.
CAMERA_REQUEST = "OPTIONS * RTSP/1.0\r\nCSeq: 7\r\n"
seed("rtsp_session", "camera-request-head-over-limit",
     b"\x00" + OPTIONS_OK + op(0, CAMERA_REQUEST + "X-Fill: " + "r" * (16 * KIB + 100)))
seed("rtsp_session", "camera-request-head-ends-past-limit",
     b"\x00" + OPTIONS_OK + op(0, CAMERA_REQUEST + "X-Fill: " + "r" * (16 * KIB - 40)) +
     op(0, "r" * 100 + "\r\n\r\n"))
seed("rtsp_session", "camera-request-body-over-limit",
     b"\x00" + OPTIONS_OK + op(0, CAMERA_REQUEST + "Content-Length: 16384\r\n\r\n"))

# fuzz_depacketizer (small limits: pictures of 1 KiB, 4 queued): records of a
# control byte (bits 0-2 the sequence step + 3, 0x08 marker, 0x10 a new
# timestamp), a length byte and the payload.
VOP = b"\x00\x00\x01\xb6\x10" + b"\x55" * 250
seed("depacketizer", "limit-picture-cut", b"".join(bytes([0x04, len(VOP)]) + VOP for _ in range(5)) + bytes([0x0C, 5]) + b"\x55" * 5)
seed("depacketizer", "limit-queue-overflow", b"".join(bytes([0x1C, 8]) + b"\x00\x00\x01\xb6\x10\x00\x00\x00" for _ in range(7)))
