#!/usr/bin/python3
"""Writes the variable fixture fonts into tests/fixtures/fonts/variable/.

Two small fonts of one design, built from four masters with fontTools'
varLib, whose stems grow with the weight and lean with the slant:

  kinetic-var.ttf       glyf outlines: fvar, avar, gvar, HVAR, STAT
  kinetic-var-cff2.otf  CFF2 outlines (blended charstrings): fvar, avar,
                        HVAR, STAT
  kinetic-var-stat.ttf  the glyf font whose instances only STAT names

and, into tests/fixtures/fonts/outlines/, a static font whose "X" is one
contour of 2999 points that crosses itself millions of times within a few
rows (the glyph-field builder must bound its work on it).

Axes: wght 100..900 (default 400; the avar map bends it, so that 700 lies
at 0.8 of the way from 400 to 900 instead of 0.6) and slnt -12..0 (default
0). Named instances: Thin, Light, Regular, Medium, Bold, Black, Italic,
Thin Italic, Bold Italic. The stem of "I", "H" and the ring of "O" are
STEM(w) font units wide at weight w (1000 units per em), so a test can read
the expected stem width off the coordinates.

Needs python3-fonttools (Debian's python3 at /usr/bin/python3). The output
is deterministic; the generated files are committed.
"""

import math
import os

# Fixed timestamps in `head` (fontTools reads this), so the output is the
# same at every run.
os.environ["SOURCE_DATE_EPOCH"] = "1765670400"

from fontTools.designspaceLib import (AxisDescriptor, DesignSpaceDocument, InstanceDescriptor,
                                      SourceDescriptor)
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools import varLib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "tests", "fixtures", "fonts", "variable")

UPEM = 1000
ASCENT, DESCENT = 800, -200
CAP = 700
GLYPHS = [".notdef", "space", "H", "I", "O"]
CMAP = {0x20: "space", ord("H"): "H", ord("I"): "I", ord("O"): "O"}

# Stem width at the master weights; in between, the avar map and linear
# interpolation decide.
STEM = {100: 40, 400: 100, 900: 220}
SLANT = -12  # degrees, as the slnt axis counts them (negative leans right)

INSTANCES = [
    ("Thin", 100, 0), ("Light", 300, 0), ("Regular", 400, 0), ("Medium", 500, 0), ("Bold", 700, 0),
    ("Black", 900, 0), ("Italic", 400, SLANT), ("Thin Italic", 100, SLANT), ("Bold Italic", 700, SLANT),
]
# User weight -> design weight (the avar map): 700 sits at 0.8 of 400..900.
WEIGHT_MAP = [(100, 100), (400, 400), (700, 800), (900, 900)]


def outlines(pen_factory, stem, slant):
    """Glyph name -> (advance, drawn glyph) for one master."""
    lean = math.tan(math.radians(-slant))

    def p(x, y):
        return (round(x + lean * y), y)

    def rect(pen, x0, y0, x1, y1):
        pen.moveTo(p(x0, y0))
        pen.lineTo(p(x0, y1))
        pen.lineTo(p(x1, y1))
        pen.lineTo(p(x1, y0))
        pen.closePath()

    def ring(pen, cx, cy, rx, ry, clockwise):
        # Four quadratic arcs through the extremes (off-curve points at the
        # corners of the box); a cubic pen receives them as cubic curves.
        pts = [(cx, cy - ry), (cx + rx, cy), (cx, cy + ry), (cx - rx, cy)]
        corners = [(cx + rx, cy - ry), (cx + rx, cy + ry), (cx - rx, cy + ry), (cx - rx, cy - ry)]
        if clockwise:
            order = [0, 3, 2, 1]
            ctl = [3, 2, 1, 0]
        else:
            order = [0, 1, 2, 3]
            ctl = [0, 1, 2, 3]
        pen.moveTo(p(*pts[order[0]]))
        for k in range(4):
            pen.qCurveTo(p(*corners[ctl[k]]), p(*pts[order[(k + 1) % 4]]))
        pen.closePath()

    glyphs = {}
    side = 60
    # .notdef: a box
    adv = 500
    pen = pen_factory(adv)
    rect(pen, 50, 0, 450, CAP)
    glyphs[".notdef"] = (adv, pen)
    adv = 250
    glyphs["space"] = (adv, pen_factory(adv))
    # I: one stem
    adv = stem + 2 * side
    pen = pen_factory(adv)
    rect(pen, side, 0, side + stem, CAP)
    glyphs["I"] = (adv, pen)
    # H: two stems and a bar (three overlapping rectangles)
    width = 500 + stem
    adv = width + 2 * side
    pen = pen_factory(adv)
    rect(pen, side, 0, side + stem, CAP)
    rect(pen, side + width - stem, 0, side + width, CAP)
    rect(pen, side, CAP / 2 - stem / 2, side + width, CAP / 2 + stem / 2)
    glyphs["H"] = (adv, pen)
    # O: the outer ring clockwise and the inner one counter-clockwise (y up,
    # the TrueType direction).
    rx, ry = 260 + stem / 2, CAP / 2
    adv = int(2 * rx + 2 * side)
    pen = pen_factory(adv)
    cx, cy = side + rx, CAP / 2
    ring(pen, cx, cy, rx, ry, clockwise=True)
    ring(pen, cx, cy, rx - stem, ry - stem * 0.8, clockwise=False)
    glyphs["O"] = (adv, pen)
    return glyphs


def master(family, style, weight, slant, cff):
    stem = STEM[weight]
    fb = FontBuilder(UPEM, isTTF=not cff)
    fb.setupGlyphOrder(GLYPHS)
    fb.setupCharacterMap(CMAP)
    if cff:
        drawn = outlines(lambda adv: T2CharStringPen(adv, None), stem, slant)
        charstrings = {g: pen.getCharString() for g, (adv, pen) in drawn.items()}
        fb.setupCFF(family.replace(" ", "") + "-" + style, {"FullName": family + " " + style}, charstrings, {})
    else:
        drawn = outlines(lambda adv: TTGlyphPen(None), stem, slant)
        fb.setupGlyf({g: pen.glyph() for g, (adv, pen) in drawn.items()})
    metrics = {}
    for g, (adv, pen) in drawn.items():
        metrics[g] = (adv, 0)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT)
    fb.setupNameTable({"familyName": family, "styleName": style})
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=DESCENT, usWinAscent=ASCENT, usWinDescent=-DESCENT,
                usWeightClass=weight)
    fb.setupPost()
    fb.font["head"].fontRevision = 2.5
    if not cff:
        # Left side bearings follow the outlines (fontBuilder left them 0).
        hmtx = fb.font["hmtx"]
        glyf = fb.font["glyf"]
        for g in GLYPHS:
            glyf[g].recalcBounds(glyf)
            hmtx[g] = (hmtx[g][0], getattr(glyf[g], "xMin", 0))
    return fb.font


def build(family, filename, cff):
    ds = DesignSpaceDocument()
    wght = AxisDescriptor()
    wght.tag, wght.name, wght.minimum, wght.default, wght.maximum = "wght", "Weight", 100, 400, 900
    wght.map = WEIGHT_MAP
    slnt = AxisDescriptor()
    slnt.tag, slnt.name, slnt.minimum, slnt.default, slnt.maximum = "slnt", "Slant", SLANT, 0, 0
    ds.addAxis(wght)
    ds.addAxis(slnt)
    masters = [("Regular", 400, 0), ("Thin", 100, 0), ("Black", 900, 0), ("Slanted", 400, SLANT)]
    for style, weight, slant in masters:
        src = SourceDescriptor()
        src.font = master(family, style, weight, slant, cff)
        src.styleName = style
        # Source locations are design coordinates (after the avar map).
        design = dict(WEIGHT_MAP)[weight] if weight in dict(WEIGHT_MAP) else weight
        src.location = {"Weight": design, "Slant": slant}
        ds.addSource(src)
    for style, weight, slant in INSTANCES:
        inst = InstanceDescriptor()
        inst.familyName = family
        inst.styleName = style
        inst.userLocation = {"Weight": weight, "Slant": slant}
        ds.addInstance(inst)
    vf, _, _ = varLib.build(ds, exclude=["MVAR"])
    os.makedirs(OUT, exist_ok=True)
    path = os.path.join(OUT, filename)
    vf.save(path, reorderTables=True)
    print("wrote", os.path.relpath(path), os.path.getsize(path), "bytes")


def build_crossings():
    n, step = 2999, 1499  # a star polygon: every edge crosses most others
    pts = [(round(500 + 450 * math.cos(2 * math.pi * k / n)), round(40 + 30 * math.sin(2 * math.pi * k / n)))
           for k in range(n)]
    pen = TTGlyphPen(None)
    k = 0
    pen.moveTo(pts[0])
    for _ in range(n - 1):
        k = (k + step) % n
        pen.lineTo(pts[k])
    pen.closePath()
    fb = FontBuilder(UPEM, isTTF=True)
    fb.setupGlyphOrder([".notdef", "X"])
    fb.setupCharacterMap({ord("X"): "X"})
    fb.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "X": pen.glyph()})
    fb.setupHorizontalMetrics({".notdef": (500, 0), "X": (1000, 50)})
    fb.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT)
    fb.setupNameTable({"familyName": "Kinetic Crossings", "styleName": "Regular"})
    fb.setupOS2(usWeightClass=400)
    fb.setupPost()
    folder = os.path.join(OUT, "..", "outlines")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "crossings.ttf")
    fb.font.save(path)
    print("wrote", os.path.relpath(path), os.path.getsize(path), "bytes")


def build_stat_named():
    """kinetic-var-stat.ttf: the glyf font renamed "Kinetic Stat", whose
    instances' subfamily name IDs name nothing, so that only STAT's axis
    values can name them (100 is "Hairline", 900 "Heavy"). Regular (wght)
    and Upright (slnt) are elidable;
    the Medium axis value points at a name ID the name table lacks, so the
    Medium instance is named by its coordinates."""
    from fontTools.otlLib.builder import buildStatTable
    from fontTools.ttLib import TTFont
    font = TTFont(os.path.join(OUT, "kinetic-var.ttf"))
    name = font["name"]
    fvar = font["fvar"]
    dropped = {inst.subfamilyNameID for inst in fvar.instances}
    name.names = [r for r in name.names if r.nameID not in dropped]
    for k, inst in enumerate(fvar.instances):
        inst.subfamilyNameID = 0x7F00 + k  # no such name
    for nid in (1, 4, 16):
        name.removeNames(nameID=nid)
    name.setName("Kinetic Stat", 1, 3, 1, 0x409)
    name.setName("Kinetic Stat Regular", 4, 3, 1, 0x409)
    # Names the coordinates would not give (Hairline, Heavy), so a test sees
    # that STAT named the instance.
    weights = [("Hairline", 100), ("Light", 300), ("Regular", 400), ("Medium", 500), ("Bold", 700), ("Heavy", 900)]
    axes = [
        dict(tag="wght", name="Weight", ordering=0,
             values=[dict(value=v, name=n, flags=2 if n == "Regular" else 0) for n, v in weights]),
        dict(tag="slnt", name="Slant", ordering=1,
             values=[dict(value=0, name="Upright", flags=2), dict(value=SLANT, name="Italic")]),
    ]
    buildStatTable(font, axes)
    stat = font["STAT"].table
    for v in stat.AxisValueArray.AxisValue:
        if name.getDebugName(v.ValueNameID) == "Medium":
            v.ValueNameID = 0x7EFF  # no such name
    path = os.path.join(OUT, "kinetic-var-stat.ttf")
    font.save(path, reorderTables=True)
    print("wrote", os.path.relpath(path), os.path.getsize(path), "bytes")


def main():
    build("Kinetic Var", "kinetic-var.ttf", cff=False)
    build("Kinetic Var Cubic", "kinetic-var-cff2.otf", cff=True)
    build_stat_named()
    build_crossings()


if __name__ == "__main__":
    main()
