#!/bin/sh
# Draws the application icon (a camera pictogram) and writes it as one .ico
# holding nine images: 48, 32 and 16 pixels at 4, 8 and 24 bits per pixel, in
# the order the program's icon group lists them (all sizes at 4 bits, then at
# 8, then at 24).
#
# ImageMagick draws and scales the picture; the images are then laid out by
# hand, because its ICO writer picks the colour depth itself and cannot be
# told to keep a 4- and an 8-bit copy of the same picture.
#
# Usage: make-icon.sh OUTPUT.ico   (PYTHON may name the interpreter)
set -eu

out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Drawn large and scaled down, so that the small sizes keep smooth edges.
convert -size 256x256 xc:none \
    -fill '#2b2f36' -stroke '#0d0f12' -strokewidth 6 \
    -draw 'roundrectangle 64,40 132,84 10,10' \
    -draw 'roundrectangle 14,66 242,214 26,26' \
    -fill '#c9ced6' -stroke '#0d0f12' -strokewidth 5 \
    -draw 'circle 128,142 128,78' \
    -fill '#1f5fae' -stroke none \
    -draw 'circle 128,142 128,96' \
    -fill '#0a1a33' \
    -draw 'circle 128,142 128,118' \
    -fill '#ffffff' \
    -draw 'circle 110,124 110,112' \
    -fill '#e3262c' -stroke '#0d0f12' -strokewidth 3 \
    -draw 'circle 212,96 212,82' \
    "$work/camera.png"

for size in 48 32 16; do
    convert "$work/camera.png" -filter Lanczos -resize "${size}x${size}" \
        -depth 8 "RGBA:$work/camera-$size.rgba"
done

"${PYTHON:-python3}" - "$work" "$out" <<'PY'
import struct, sys

work, out = sys.argv[1], sys.argv[2]
sizes = (48, 32, 16)
depths = (4, 8, 24)

# The 16 colours of the standard VGA palette, black first so that index 0
# is what transparent pixels carry in their colour bits.
vga = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
       (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
       (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
# 256 colours: a 6x6x6 colour cube (black first) and 40 greys.
cube = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
greys = [(round(i * 255 / 41),) * 3 for i in range(1, 41)]
palettes = {4: vga, 8: cube + greys}

def nearest(palette, rgb, cache):
    if rgb not in cache:
        cache[rgb] = min(range(len(palette)),
                         key=lambda i: sum((a - b) ** 2 for a, b in zip(palette[i], rgb)))
    return cache[rgb]

def row_bytes(bits):
    return (bits + 31) // 32 * 4

def image(size, depth):
    data = open(f"{work}/camera-{size}.rgba", "rb").read()
    pixels = [data[i:i + 4] for i in range(0, len(data), 4)]
    rows = [pixels[y * size:(y + 1) * size] for y in range(size)][::-1]  # bottom-up
    opaque = lambda p: p[3] >= 128
    palette = palettes.get(depth)
    cache = {}
    xor = bytearray()
    mask = bytearray()
    for row in rows:
        line = bytearray()
        if depth == 24:
            for p in row:
                line += bytes((p[2], p[1], p[0])) if opaque(p) else b"\0\0\0"
        else:
            idx = [nearest(palette, tuple(p[:3]), cache) if opaque(p) else 0 for p in row]
            if depth == 8:
                line += bytes(idx)
            else:
                for i in range(0, size, 2):
                    line.append(idx[i] << 4 | idx[i + 1])
        line += b"\0" * (row_bytes(size * depth) - len(line))
        xor += line
        bits = bytearray(row_bytes(size))
        for x, p in enumerate(row):
            if not opaque(p):
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    colours = b"".join(bytes((b, g, r, 0)) for r, g, b in palette) if palette else b""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, depth, 0,
                         len(xor) + len(mask), 0, 0, len(palette) if palette else 0, 0)
    return header + colours + bytes(xor) + bytes(mask)

images = [(size, depth, image(size, depth)) for depth in depths for size in sizes]
directory = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
body = b""
for size, depth, blob in images:
    directory += struct.pack("<BBBBHHII", size, size, 16 if depth == 4 else 0, 0, 1, depth,
                             len(blob), offset + len(body))
    body += blob
with open(out, "wb") as f:
    f.write(directory + body)
PY
