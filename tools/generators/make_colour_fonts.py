#!/usr/bin/python3
"""Writes the small colour fonts the strip tests draw, into
tests/fixtures/fonts/colour/ (needs fontTools: Debian's python3-fonttools).

  colr.ttf          "Fixture Colour COLR": COLR v0 / CPAL. U+1F600 is a base
                    glyph without an outline of its own whose two layers (a
                    disc and a bar reaching out of it) make its shape; U+2764
                    is a COLR v1 glyph (one PaintGlyph of the disc) whose base
                    glyph has a triangle outline; "A" is a plain square.
  colr1.ttf         "Fixture Colour COLRv1": COLR version 1 glyphs at
                    U+E000 to U+E006 (COLR1_GLYPHS below): a rotated square
                    with a linear gradient, a skewed bar over a translucent
                    square, radial (reflect) and sweep (repeat) gradients, a
                    multiply composite beside a scaled, skewed and moved
                    copy of another colour glyph, and a matrix-transformed
                    gradient cut to a clip box.
  colr1-hostile.ttf "Fixture Hostile COLRv1": paint graphs that are too deep,
                    paint themselves or each other, hold 255 x 255 gradient
                    layers, repeat a 264-stop gradient every unit, or clip
                    to a box of 64000 units (see make_colr1_hostile).
  cbdt.ttf          "Fixture Colour CBDT": bitmap only (no glyf, no CFF), one
                    CBDT/CBLC strike at 100 ppem with PNG glyphs (format 17):
                    U+1F600 a disc, U+1F601 a 255 x 255 bitmap (2.55 em, taller
                    than any strip), U+1F602 PNG bytes that are not a PNG,
                    U+1F603 a 1500 x 1500 PNG in a 50 x 50 glyph's metrics,
                    U+1F604 a 100 x 90 PNG of four coloured quadrants, 6 px
                    right of the pen and 80 px up (also written alone as
                    cbdt-quadrants.png).
  sbix.ttf          "Fixture Colour sbix": empty TrueType outlines and an sbix
                    strike at 64 ppem whose PNG for U+1F600 is a disc.
  broken-cbdt.ttf   "Fixture Broken Bitmaps": bitmap only; its bitmap offsets
                    point past the CBDT table, and its character map gives "B"
                    a glyph id past the glyph count. Nothing in it can be drawn.
  refused-glyph.ttf "Fixture Refused Glyph": a plain TrueType face whose "A"
                    has contour end points that do not rise (the face loader
                    refuses that outline); "B" is a good square.

The output is deterministic; the generated files are committed.
"""

import math
import os
import struct
import zlib

from fontTools.colorLib.builder import buildCOLR, buildCPAL
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables.DefaultTable import DefaultTable

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "tests", "fixtures", "fonts", "colour")
UPEM = 1000


def png_rgba(width, height, pixel):
    """A PNG of RGBA pixels; pixel(x, y) gives (r, g, b, a)."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def disc_png(size, colour=(230, 160, 20)):
    """A disc filling the square, anti-aliased, opaque inside."""
    c = (size - 1) / 2.0
    r = size / 2.0 - 1

    def px(x, y):
        d = math.hypot(x - c, y - c)
        a = max(0.0, min(1.0, r - d + 0.5))
        return (*colour, int(round(a * 255)))

    return png_rgba(size, size, px)


def square_png(size):
    return png_rgba(size, size, lambda x, y: (40, 90, 200, 255))


def polygon(points):
    pen = TTGlyphPen(None)
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()
    return pen.glyph()


def disc_glyph(cx, cy, r, n=24):
    return polygon([(round(cx + r * math.cos(2 * math.pi * k / n)), round(cy + r * math.sin(2 * math.pi * k / n)))
                    for k in range(n)])


def empty_glyph():
    return TTGlyphPen(None).glyph()


def base_font(family, glyph_order, cmap, glyphs, advances):
    fb = FontBuilder(UPEM, isTTF=True)
    fb.setupGlyphOrder(glyph_order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    # Left side bearings equal to each outline's xMin, as in any sound font
    # (outline readers that honour the phantom points shift the outline by
    # the difference otherwise).
    glyf = fb.font["glyf"]
    lsb = {}
    for g in glyph_order:
        glyf[g].recalcBounds(glyf)
        lsb[g] = getattr(glyf[g], "xMin", 0)
    fb.setupHorizontalMetrics({g: (advances.get(g, 1000), lsb[g]) for g in glyph_order})
    fb.setupHorizontalHeader(ascent=880, descent=-120)
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=880, sTypoDescender=-120, usWinAscent=880, usWinDescent=120)
    fb.setupPost()
    # Fixed time stamps, so the same script writes the same bytes.
    fb.font.recalcTimestamp = False
    fb.font["head"].created = fb.font["head"].modified = 3786912000  # 2024-01-01
    return fb


def raw_table(tag, data):
    t = DefaultTable(tag)
    t.data = data
    return t


def cbdt_tables(ppem, glyphs, first, last, bad_offsets=False):
    """CBLC and CBDT for one strike: `glyphs` maps glyph id (first..last) to
    (width, height, bearingX, bearingY, advance, png bytes)."""
    cbdt = bytearray(struct.pack(">HH", 3, 0))
    image_start = len(cbdt)
    offsets = []
    for gid in range(first, last + 1):
        offsets.append(len(cbdt) - image_start)
        w, h, bx, by, adv, data = glyphs[gid]
        cbdt += struct.pack(">BBbbB", h, w, bx, by, adv) + struct.pack(">I", len(data)) + data
    offsets.append(len(cbdt) - image_start)
    if bad_offsets:
        offsets = [o + 100000 for o in offsets]
    n = last - first + 1
    subtable = struct.pack(">HHI", 1, 17, image_start) + b"".join(struct.pack(">I", o) for o in offsets)
    array = struct.pack(">HHI", first, last, 8)  # the subtable follows the one array entry
    index_tables = array + subtable
    header_len = 8 + 48
    line = struct.pack(">bbBbbbbbbbbb", 88, -12, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0)
    size = (struct.pack(">IIII", header_len, len(index_tables), 1, 0) + line + line +
            struct.pack(">HHBBBb", first, last, ppem, ppem, 32, 1))
    assert len(size) == 48 and n > 0
    cblc = struct.pack(">HHI", 3, 0, 1) + size + index_tables
    return raw_table("CBLC", bytes(cblc)), raw_table("CBDT", bytes(cbdt))


def bitmap_only(fb):
    """Drops the outlines: the face has bitmaps and metrics only."""
    font = fb.font
    del font["glyf"]
    del font["loca"]
    font["maxp"].tableVersion = 0x00005000
    return font


def make_colr():
    order = [".notdef", "space", "A", "smile", "disc", "bar", "heart"]
    cmap = {0x20: "space", 0x41: "A", 0x1F600: "smile", 0x2764: "heart"}
    glyphs = {
        ".notdef": polygon([(100, 0), (100, 700), (600, 700), (600, 0)]),
        "space": empty_glyph(),
        "A": polygon([(100, 0), (100, 700), (700, 700), (700, 0)]),
        "smile": empty_glyph(),
        "disc": disc_glyph(500, 350, 350),
        "bar": polygon([(50, 300), (50, 400), (950, 400), (950, 300)]),
        "heart": polygon([(150, 600), (850, 600), (500, 0)]),
    }
    fb = base_font("Fixture Colour COLR", order, cmap, glyphs, {"space": 300})
    font = fb.font
    font["COLR"] = buildCOLR({
        "smile": [("disc", 0), ("bar", 1)],
        "heart": {"Format": 10, "Paint": {"Format": 2, "PaletteIndex": 0, "Alpha": 1.0}, "Glyph": "disc"},
    })
    font["CPAL"] = buildCPAL([[(0.9, 0.6, 0.1, 1.0), (0.2, 0.2, 0.8, 1.0)]])
    font.save(os.path.join(OUT, "colr.ttf"))


def quadrants_png():
    """100 x 90: red, green and blue quadrants and a yellow one whose alpha
    rises along the diagonal, so resampling shows in colour and alpha."""
    def px(x, y):
        if y < 45:
            return (220, 30, 30, 255) if x < 50 else (30, 200, 60, 255)
        return (40, 60, 220, 255) if x < 50 else (240, 220, 20, 60 + (x - 50) + 2 * (y - 45))

    return png_rgba(100, 90, px)


def stops(*entries, extend="pad"):
    """A colour line: (offset, palette index, alpha) entries."""
    return {"Extend": extend,
            "ColorStop": [{"StopOffset": o, "PaletteIndex": i, "Alpha": a} for o, i, a in entries]}


def glyph_paint(glyph, paint):
    return {"Format": 10, "Glyph": glyph, "Paint": paint}


def solid(index, alpha=1.0):
    return {"Format": 2, "PaletteIndex": index, "Alpha": alpha}


# The COLR version 1 fixture's glyphs (code point, name, paint graph).
COLR1_GLYPHS = [
    # A square filled with a red-to-blue linear gradient, turned 30 degrees
    # about its centre.
    (0xE000, "rotated", {"Format": 26, "angle": 30, "centerX": 400, "centerY": 300,
                         "Paint": glyph_paint("square", {"Format": 4, "ColorLine": stops((0, 0, 1), (1, 1, 1)),
                                                         "x0": 100, "y0": 0, "x1": 700, "y1": 0,
                                                         "x2": 100, "y2": 600})}),
    # A bar leaning right (x skew of -25 degrees about the centre) in solid
    # green, over a half-transparent yellow square.
    (0xE001, "skewed", {"Format": 1, "Layers": [
        glyph_paint("square", solid(3, 0.5)),
        {"Format": 30, "xSkewAngle": -25, "ySkewAngle": 0, "centerX": 400, "centerY": 300,
         "Paint": glyph_paint("bar", solid(2))}]}),
    # A disc with a radial gradient between two circles, reflected.
    (0xE002, "radial", glyph_paint("disc", {"Format": 6, "ColorLine": stops((0, 0, 1), (0.5, 3, 1), (1, 1, 1),
                                                                            extend="reflect"),
                                            "x0": 350, "y0": 350, "r0": 20, "x1": 400, "y1": 300, "r1": 150})),
    # A disc with a sweep from 45 to 315 degrees, repeated.
    (0xE003, "sweep", glyph_paint("disc", {"Format": 8, "ColorLine": stops((0, 0, 1), (1, 2, 1), extend="repeat"),
                                           "centerX": 400, "centerY": 300, "startAngle": 45, "endAngle": 315})),
    # Composite: a red disc multiplied onto a blue-to-yellow square, and a
    # skewed, scaled and translated copy of the rotated glyph beside them.
    (0xE004, "composite", {"Format": 1, "Layers": [
        {"Format": 32, "CompositeMode": "multiply",
         "SourcePaint": glyph_paint("disc", solid(0, 0.8)),
         "BackdropPaint": glyph_paint("square", {"Format": 4, "ColorLine": stops((0, 1, 1), (1, 3, 1)),
                                                 "x0": 100, "y0": 0, "x1": 100, "y1": 600,
                                                 "x2": 700, "y2": 0})},
        {"Format": 14, "dx": 500, "dy": 0, "Paint": {
            "Format": 16, "scaleX": 0.5, "scaleY": 0.75, "Paint": {
                "Format": 28, "xSkewAngle": 0, "ySkewAngle": 15, "Paint": {"Format": 11, "Glyph": "rotated"}}}}]}),
    # A large gradient-filled disc cut to a clip box, through a transform
    # given as a matrix.
    (0xE005, "clipped", {"Format": 12, "Transform": {"xx": 0.9, "yx": 0.2, "xy": -0.2, "yy": 0.9, "dx": 60, "dy": 0},
                         "Paint": glyph_paint("disc", {"Format": 4, "ColorLine": stops((0, 2, 1), (0.5, 0, 0.6),
                                                                                         extend="repeat"),
                                                       "x0": 100, "y0": 300, "x1": 300, "y1": 300,
                                                       "x2": 100, "y2": 500})}),
    # The text colour (palette entry 0xFFFF) under a red disc whose
    # gradient fades into the text colour. (Its stops keep one alpha:
    # Chromium interpolates stops of different alpha in straight colour,
    # where the COLR table asks for premultiplied colour.)
    (0xE006, "foreground", {"Format": 1, "Layers": [
        glyph_paint("square", solid(0xFFFF)),
        glyph_paint("disc", {"Format": 4, "ColorLine": stops((0, 0, 1), (1, 0xFFFF, 1)),
                             "x0": 100, "y0": 300, "x1": 700, "y1": 300, "x2": 100, "y2": 500})]}),
]


def make_colr1():
    order = [".notdef", "space", "square", "disc", "bar"] + [name for _, name, _ in COLR1_GLYPHS]
    cmap = {0x20: "space"}
    cmap.update({cp: name for cp, name, _ in COLR1_GLYPHS})
    glyphs = {
        ".notdef": polygon([(100, 0), (100, 700), (600, 700), (600, 0)]),
        "space": empty_glyph(),
        "square": polygon([(100, 0), (100, 600), (700, 600), (700, 0)]),
        "disc": disc_glyph(400, 300, 300, 48),
        "bar": polygon([(250, 0), (250, 600), (550, 600), (550, 0)]),
    }
    # Base glyphs carry a plain square: what a reader without COLR draws.
    for _, name, _ in COLR1_GLYPHS:
        glyphs[name] = polygon([(150, 50), (150, 550), (650, 550), (650, 50)])
    fb = base_font("Fixture Colour COLRv1", order, cmap, glyphs, {"space": 300})
    font = fb.font
    font["COLR"] = buildCOLR({name: paint for _, name, paint in COLR1_GLYPHS},
                             clipBoxes={"clipped": (150, 100, 650, 500)})
    font["CPAL"] = buildCPAL([[(0.9, 0.1, 0.1, 1.0), (0.1, 0.2, 0.9, 1.0), (0.1, 0.7, 0.2, 1.0),
                               (0.95, 0.85, 0.1, 1.0)]])
    font.save(os.path.join(OUT, "colr1.ttf"))


def make_colr1_hostile():
    """Paint graphs a reader must survive: nesting past any sane depth, a
    glyph that paints itself, two that paint each other, 255 x 255 layers
    of gradients, a gradient of many stops over a one-unit span under a
    stretching matrix, and a clip box far larger than any strip."""
    fan = {"Format": 1, "Layers": [glyph_paint("disc", {"Format": 6, "ColorLine": stops((0, 0, 1), (1, 1, 1)),
                                                        "x0": 400, "y0": 300, "r0": 0, "x1": 400, "y1": 300,
                                                        "r1": 10 + k}) for k in range(255)]}
    deep = glyph_paint("disc", solid(0))
    for _ in range(40):
        deep = {"Format": 14, "dx": 1, "dy": 0, "Paint": deep}
    many = stops(*[(k / 63.0, k % 2, 1) for k in range(64)], extend="reflect")
    many["ColorStop"] += [{"StopOffset": 1.0, "PaletteIndex": 1, "Alpha": 1}] * 200
    graphs = [
        (0x1F600, "deep", deep),
        (0x1F601, "itself", {"Format": 11, "Glyph": "itself"}),
        (0x1F602, "ping", {"Format": 1, "Layers": [glyph_paint("disc", solid(0)), {"Format": 11, "Glyph": "pong"}]}),
        (0x1F603, "pong", {"Format": 1, "Layers": [glyph_paint("square", solid(1)), {"Format": 11, "Glyph": "ping"}]}),
        (0x1F604, "wide", {"Format": 1, "Layers": [{"Format": 11, "Glyph": "fan"}] * 255}),
        (0x1F605, "stripes", {"Format": 12, "Transform": {"xx": 3, "yx": 0, "xy": 0.5, "yy": 1, "dx": 0,
                                                           "dy": 0},
                              "Paint": glyph_paint("disc", {"Format": 4, "ColorLine": many, "x0": 0, "y0": 0,
                                                            "x1": 1, "y1": 0, "x2": 0, "y2": 1})}),
        (0x1F606, "vast", glyph_paint("disc", solid(1))),
        (0x1F607, "fan", fan),
    ]
    order = [".notdef", "space", "square", "disc"] + [name for _, name, _ in graphs]
    cmap = {0x20: "space"}
    cmap.update({cp: name for cp, name, _ in graphs})
    glyphs = {".notdef": polygon([(100, 0), (100, 700), (600, 700), (600, 0)]), "space": empty_glyph(),
              "square": polygon([(100, 0), (100, 600), (700, 600), (700, 0)]), "disc": disc_glyph(400, 300, 300, 48)}
    for _, name, _ in graphs:
        glyphs[name] = empty_glyph()
    fb = base_font("Fixture Hostile COLRv1", order, cmap, glyphs, {"space": 300})
    font = fb.font
    font["COLR"] = buildCOLR({name: paint for _, name, paint in graphs},
                             clipBoxes={"vast": (-32000, -32000, 32000, 32000)})
    font["CPAL"] = buildCPAL([[(0.9, 0.1, 0.1, 1.0), (0.1, 0.2, 0.9, 1.0)]])
    font.save(os.path.join(OUT, "colr1-hostile.ttf"))


def make_cbdt():
    order = [".notdef", "space", "smile", "huge", "junk", "giant", "quadrants"]
    cmap = {0x20: "space", 0x1F600: "smile", 0x1F601: "huge", 0x1F602: "junk", 0x1F603: "giant",
            0x1F604: "quadrants"}
    glyphs = {g: empty_glyph() for g in order}
    fb = base_font("Fixture Colour CBDT", order, cmap, glyphs, {"space": 300})
    font = bitmap_only(fb)
    bitmaps = {
        1: (1, 1, 0, 0, 30, png_rgba(1, 1, lambda x, y: (0, 0, 0, 0))),
        2: (100, 100, 0, 88, 100, disc_png(100)),
        3: (255, 255, 0, 127, 110, square_png(255)),
        4: (50, 50, 0, 50, 50, b"\x89PNG but not one" + bytes(40)),
        5: (50, 50, 0, 50, 50, square_png(1500)),
        6: (100, 90, 6, 80, 110, quadrants_png()),
    }
    cblc, cbdt = cbdt_tables(100, bitmaps, 1, 6)
    font["CBLC"], font["CBDT"] = cblc, cbdt
    font.save(os.path.join(OUT, "cbdt.ttf"))
    # The quadrants glyph's PNG as a file of its own: the tests compare the
    # drawn glyph with it.
    with open(os.path.join(OUT, "cbdt-quadrants.png"), "wb") as f:
        f.write(quadrants_png())


def make_broken():
    order = [".notdef", "space", "A", "smile"]
    cmap = {0x20: "space", 0x41: "A", 0x42: "glyph00060", 0x1F600: "smile"}
    glyphs = {g: empty_glyph() for g in order}
    fb = base_font("Fixture Broken Bitmaps", order, cmap, glyphs, {"space": 300})
    font = bitmap_only(fb)
    bitmaps = {g: (40, 40, 0, 40, 40, disc_png(40)) for g in (1, 2, 3)}
    font["CBLC"], font["CBDT"] = cbdt_tables(100, bitmaps, 1, 3, bad_offsets=True)
    font.save(os.path.join(OUT, "broken-cbdt.ttf"))


def make_sbix():
    order = [".notdef", "space", "smile"]
    cmap = {0x20: "space", 0x1F600: "smile"}
    glyphs = {".notdef": polygon([(100, 0), (100, 700), (600, 700), (600, 0)]), "space": empty_glyph(),
              "smile": empty_glyph()}
    fb = base_font("Fixture Colour sbix", order, cmap, glyphs, {"space": 300})
    font = fb.font
    # One strike at 64 ppem, 72 ppi; glyph data: origin (0, -8), 'png ' and
    # the image. Glyphs without an image have empty data.
    images = {2: struct.pack(">hh4s", 0, -8, b"png ") + disc_png(64, (200, 40, 60))}
    n = len(order)
    data = bytearray()
    offsets = []
    first = 4 + 4 * (n + 1)
    for gid in range(n):
        offsets.append(first + len(data))
        data += images.get(gid, b"")
    offsets.append(first + len(data))
    strike = struct.pack(">HH", 64, 72) + b"".join(struct.pack(">I", o) for o in offsets) + data
    sbix = struct.pack(">HHI", 1, 1, 1) + struct.pack(">I", 12) + strike
    font["sbix"] = raw_table("sbix", bytes(sbix))
    font.save(os.path.join(OUT, "sbix.ttf"))


def make_refused():
    order = [".notdef", "space", "A", "B"]
    cmap = {0x20: "space", 0x41: "A", 0x42: "B"}
    pen = TTGlyphPen(None)
    for square in ([(100, 0), (100, 700), (400, 700), (400, 0)], [(500, 0), (500, 700), (800, 700), (800, 0)]):
        pen.moveTo(square[0])
        for p in square[1:]:
            pen.lineTo(p)
        pen.closePath()
    glyphs = {".notdef": polygon([(100, 0), (100, 700), (600, 700), (600, 0)]), "space": empty_glyph(),
              "A": pen.glyph(), "B": polygon([(100, 0), (100, 700), (700, 700), (700, 0)])}
    fb = base_font("Fixture Refused Glyph", order, cmap, glyphs, {"space": 300})
    path = os.path.join(OUT, "refused-glyph.ttf")
    fb.font.save(path)
    # Damage "A": its second contour's end point (7) becomes 1, below the
    # first one's (3).
    data = bytearray(open(path, "rb").read())
    num = struct.unpack(">H", data[4:6])[0]
    tables = {bytes(data[12 + 16 * i:16 + 16 * i]): struct.unpack(">II", data[20 + 16 * i:28 + 16 * i])
              for i in range(num)}
    glyf, loca = tables[b"glyf"][0], tables[b"loca"][0]
    long_loca = struct.unpack(">h", data[tables[b"head"][0] + 50:tables[b"head"][0] + 52])[0] == 1
    a = order.index("A")
    start = struct.unpack(">I", data[loca + 4 * a:loca + 4 * a + 4])[0] if long_loca else \
        2 * struct.unpack(">H", data[loca + 2 * a:loca + 2 * a + 2])[0]
    at = glyf + start
    assert struct.unpack(">h", data[at:at + 2])[0] == 2
    assert struct.unpack(">HH", data[at + 10:at + 14]) == (3, 7)
    data[at + 12:at + 14] = struct.pack(">H", 1)
    open(path, "wb").write(bytes(data))


def main():
    os.makedirs(OUT, exist_ok=True)
    make_colr()
    make_colr1()
    make_colr1_hostile()
    make_cbdt()
    make_sbix()
    make_broken()
    make_refused()


if __name__ == "__main__":
    main()
