#!/usr/bin/python3
"""Writes the fixture fonts of the menu-name and character-map tests.

tests/fixtures/fonts/names/ holds small fonts whose names contradict each
other the ways installed fonts do:

  Bsix-Regular.ttf         legacy names only: "Bsix" / "Regular"
  BsixMono-Regular.ttf     legacy "Bsix" / "Regular", but the full name and
  BsixMono-Italic.ttf      the typographic names (IDs 16/17) say "Bsix Mono"
                           / "Regular" and "Bsix Mono" / "Italic"
  Twin-Regular.ttf         "Twin" / "Regular"
  TwinDisplay-Regular.ttf  legacy and full name "Twin" / "Regular" as well,
                           typographic "Twin Display" / "Regular"
  WideSans-CondBold.ttf    a static face: legacy "Wide Sans Condensed" /
                           "Bold", typographic "Wide Sans" / "Condensed Bold"
  WideVar.ttf              a variable face (wght, wdth, slnt) whose named
                           instances join widths to weights
  OddWeight-Regular.ttf    "Odd Weight" Regular and Bold, the Bold with the
  OddWeight-Bold.ttf       weight class of a Regular (400), and a face whose
  OddWeight-Oblique.ttf    legacy style says "Bold Italic" while its full
                           name and weight class (400) say Oblique

tests/fixtures/fonts/styles/ holds families whose style names run their
words together, as fonts-tlwg and many older fonts write them:

  Spelt-*.ttf     "Spelt": Regular, Bold, Oblique, "BoldOblique", "Light" and
                  "LightOblique" (the faces of Umpush)
  Twoslope-*.ttf  "Twoslope": Regular, Bold, Italic, "BoldItalic", Oblique and
                  "BoldOblique" (two slopes, as Kinnari and Norasi)
  Runon-*.ttf     "Runon": Regular, "boldITALIC", "SEMIBOLD", "SemiBoldItalic",
                  "extralight" and "ExtraLightOblique"
  Lean-*.ttf      "Lean": "Oblique" and "Bold-Oblique" alone, without the
                  italic bit

tests/fixtures/fonts/cmap/format13.ttf maps its characters through a
many-to-one (format 13) character map only, as last-resort fonts do.

Needs python3-fonttools (Debian's python3 at /usr/bin/python3). The output
is deterministic; the generated files are committed.
"""

import os

os.environ["SOURCE_DATE_EPOCH"] = "1765670400"

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

HERE = os.path.dirname(os.path.abspath(__file__))
FIX = os.path.join(HERE, "..", "..", "tests", "fixtures", "fonts")


def box(width, height):
    pen = TTGlyphPen(None)
    pen.moveTo((50, 0))
    pen.lineTo((50, height))
    pen.lineTo((width - 50, height))
    pen.lineTo((width - 50, 0))
    pen.closePath()
    return pen.glyph()


def base_font(cmap):
    """A TrueType font with .notdef, space and one box glyph "A"."""
    fb = FontBuilder(1000, isTTF=True)
    glyphs = [".notdef", "space", "A"]
    fb.setupGlyphOrder(glyphs)
    fb.setupCharacterMap(cmap)
    empty = TTGlyphPen(None).glyph()
    fb.setupGlyf({".notdef": box(500, 700), "space": empty, "A": box(600, 700)})
    fb.setupHorizontalMetrics({".notdef": (500, 50), "space": (250, 0), "A": (600, 50)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupPost()
    return fb


def names(family, style, full, typo_family=None, typo_style=None):
    n = {"familyName": family, "styleName": style, "fullName": full,
         "psName": full.replace(" ", "-"), "uniqueFontIdentifier": full}
    if typo_family:
        n["typographicFamily"] = typo_family
    if typo_style:
        n["typographicSubfamily"] = typo_style
    return n


def static_font(path, weight, italic, **kw):
    fb = base_font({0x20: "space", ord("A"): "A"})
    fb.setupNameTable(names(**kw), windows=True, mac=False)
    bold = weight >= 700
    fb.font["head"].macStyle = (1 if bold else 0) | (2 if italic else 0)
    fb.setupOS2(usWeightClass=weight,
                fsSelection=(0x01 if italic else 0) | (0x20 if bold else 0) | (0 if bold or italic else 0x40))
    fb.save(path)


def wide_var(path):
    fb = base_font({0x20: "space", ord("A"): "A"})
    fb.setupNameTable(names("Wide Sans Var", "Regular", "Wide Sans Var Regular"), windows=True, mac=False)
    fb.setupOS2(usWeightClass=400)
    axes = [("wght", 100, 400, 900, "Weight"), ("wdth", 75, 100, 100, "Width"), ("slnt", -10, 0, 0, "Slant")]
    instances = [
        {"stylename": "Regular", "location": {"wght": 400, "wdth": 100, "slnt": 0}},
        {"stylename": "Bold", "location": {"wght": 700, "wdth": 100, "slnt": 0}},
        {"stylename": "Condensed", "location": {"wght": 400, "wdth": 75, "slnt": 0}},
        {"stylename": "Condensed Bold", "location": {"wght": 700, "wdth": 75, "slnt": 0}},
        {"stylename": "Bold Condensed Italic", "location": {"wght": 700, "wdth": 75, "slnt": -10}},
        {"stylename": "SemiBold Condensed", "location": {"wght": 600, "wdth": 75, "slnt": 0}},
        {"stylename": "Display Bold", "location": {"wght": 700, "wdth": 100, "slnt": 0}},
    ]
    fb.setupFvar(axes, instances)
    fb.save(path)


def format13(path):
    fb = base_font({0x20: "space", ord("A"): "A"})
    cmap = fb.font["cmap"]
    # Keep only a format 13 map: A..Z and the box-drawing to arrows block
    # all draw glyph "A".
    sub = CmapSubtable.newSubtable(13)
    sub.platformID, sub.platEncID, sub.language = 3, 10, 0
    sub.cmap = {cp: "A" for cp in list(range(0x41, 0x5B)) + list(range(0x2500, 0x2600))}
    cmap.tables = [sub]
    fb.setupNameTable(names("Format Thirteen", "Regular", "Format Thirteen"), windows=True, mac=False)
    fb.setupOS2(usWeightClass=400)
    fb.save(path)


def main():
    out = os.path.join(FIX, "names")
    os.makedirs(out, exist_ok=True)
    static_font(os.path.join(out, "Bsix-Regular.ttf"), 400, False,
                family="Bsix", style="Regular", full="Bsix Regular")
    static_font(os.path.join(out, "BsixMono-Regular.ttf"), 400, False,
                family="Bsix", style="Regular", full="Bsix Mono", typo_family="Bsix Mono", typo_style="Regular")
    static_font(os.path.join(out, "BsixMono-Italic.ttf"), 400, True,
                family="Bsix", style="Regular", full="Bsix Mono Italic", typo_family="Bsix Mono",
                typo_style="Italic")
    static_font(os.path.join(out, "Twin-Regular.ttf"), 400, False,
                family="Twin", style="Regular", full="Twin Regular")
    static_font(os.path.join(out, "TwinDisplay-Regular.ttf"), 400, False,
                family="Twin", style="Regular", full="Twin Regular", typo_family="Twin Display",
                typo_style="Regular")
    static_font(os.path.join(out, "WideSans-CondBold.ttf"), 700, False,
                family="Wide Sans Condensed", style="Bold", full="Wide Sans Condensed Bold",
                typo_family="Wide Sans", typo_style="Condensed Bold")
    wide_var(os.path.join(out, "WideVar.ttf"))
    static_font(os.path.join(out, "OddWeight-Regular.ttf"), 400, False,
                family="Odd Weight", style="Regular", full="Odd Weight Regular")
    static_font(os.path.join(out, "OddWeight-Bold.ttf"), 400, False,
                family="Odd Weight", style="Bold", full="Odd Weight Bold")
    static_font(os.path.join(out, "OddWeight-Oblique.ttf"), 400, True,
                family="Odd Weight", style="Bold Italic", full="Odd Weight Oblique")
    styles = os.path.join(FIX, "styles")
    os.makedirs(styles, exist_ok=True)
    for family, faces in (
        ("Spelt", [("Regular", 400, False), ("Bold", 700, False), ("Oblique", 400, True),
                   ("BoldOblique", 700, True), ("Light", 300, False), ("LightOblique", 300, True)]),
        ("Twoslope", [("Regular", 400, False), ("Bold", 700, False), ("Italic", 400, True),
                      ("BoldItalic", 700, True), ("Oblique", 400, True), ("BoldOblique", 700, True)]),
        ("Runon", [("Regular", 400, False), ("boldITALIC", 700, True), ("SEMIBOLD", 600, False),
                   ("SemiBoldItalic", 600, True), ("extralight", 200, False),
                   ("ExtraLightOblique", 200, True)]),
        ("Lean", [("Oblique", 400, False), ("Bold-Oblique", 700, False)]),
    ):
        for style, weight, italic in faces:
            static_font(os.path.join(styles, "%s-%s.ttf" % (family, style)), weight, italic,
                        family=family, style=style, full="%s %s" % (family, style))
    os.makedirs(os.path.join(FIX, "cmap"), exist_ok=True)
    format13(os.path.join(FIX, "cmap", "format13.ttf"))


if __name__ == "__main__":
    main()
