#!/usr/bin/python3
"""Renders the COLR version 1 fixture glyphs through Chromium (Skia's COLR
renderer) into the reference pictures the colour-glyph tests compare with:
tests/fixtures/fonts/colour/colr1-chromium-XXXX.png, one per glyph (XXXX its
code point in hex), straight-alpha RGBA, CELL_W x CELL_H pixels, the glyph's
pen origin at (ORIGIN_X, ORIGIN_Y) on the baseline, at SIZE pixels per em.

Chromium is needed only to write the pictures (Debian's chromium; run as
root it needs --no-sandbox); the tests read the committed files. The glyphs
are drawn with canvas fillText at whole-pixel origins, at a device pixel
ratio of 1, on a transparent canvas, in black: the text colour of glyphs
that paint in it.

  tools/generators/render_colr_reference.py [path/to/chromium]
"""

import base64
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "tests", "fixtures", "fonts", "colour")
FONT = os.path.join(FIXTURES, "colr1.ttf")
CODE_POINTS = [0xE000, 0xE001, 0xE002, 0xE003, 0xE004, 0xE005, 0xE006]
SIZE = 128
CELL_W, CELL_H = 240, 200
ORIGIN_X, ORIGIN_Y = 40, 150

PAGE = """<!doctype html><html><body><pre id="out">pending</pre>
<canvas id="c" width="%(w)d" height="%(h)d"></canvas>
<script>
(async () => {
  const face = new FontFace("Reference", "url(%(font)s)");
  await face.load();
  document.fonts.add(face);
  const ctx = document.getElementById("c").getContext("2d");
  ctx.font = "%(size)dpx Reference";
  ctx.textBaseline = "alphabetic";
  ctx.fillStyle = "#000";
  const points = %(points)s;
  points.forEach((cp, i) => ctx.fillText(String.fromCodePoint(cp), i * %(cw)d + %(ox)d, %(oy)d));
  document.getElementById("out").textContent = document.getElementById("c").toDataURL("image/png");
})().catch(e => { document.getElementById("out").textContent = "error " + e; });
</script></body></html>
"""


def decode_png(data):
    """RGBA pixels (rows of bytes) of an 8-bit RGBA, non-interlaced PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if tag == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour == 6 and interlace == 0, "8-bit RGBA expected"
        elif tag == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = prev[x]
            c = prev[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def encode_png(width, height, rows):
    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    chromium = sys.argv[1] if len(sys.argv) > 1 else "chromium"
    with tempfile.TemporaryDirectory() as tmp:
        page = os.path.join(tmp, "page.html")
        with open(page, "w") as f:
            f.write(PAGE % {"w": CELL_W * len(CODE_POINTS), "h": CELL_H, "font": "file://" + os.path.abspath(FONT),
                            "size": SIZE, "points": CODE_POINTS, "cw": CELL_W, "ox": ORIGIN_X, "oy": ORIGIN_Y})
        out = subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--force-device-scale-factor=1",
                              "--allow-file-access-from-files", "--user-data-dir=" + os.path.join(tmp, "profile"),
                              "--virtual-time-budget=10000", "--dump-dom", "file://" + page],
                             capture_output=True, text=True, check=True).stdout
    m = re.search(r"data:image/png;base64,([A-Za-z0-9+/=]+)", out)
    if not m:
        sys.exit("no picture from chromium: " + out[:400])
    width, height, rows = decode_png(base64.b64decode(m.group(1)))
    assert (width, height) == (CELL_W * len(CODE_POINTS), CELL_H)
    for i, cp in enumerate(CODE_POINTS):
        cell = [row[i * CELL_W * 4:(i + 1) * CELL_W * 4] for row in rows]
        with open(os.path.join(FIXTURES, "colr1-chromium-%04x.png" % cp), "wb") as f:
            f.write(encode_png(CELL_W, CELL_H, cell))
    print("wrote %d reference pictures" % len(CODE_POINTS))


if __name__ == "__main__":
    main()
