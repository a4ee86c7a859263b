#!/usr/bin/python3
"""Makes the preset label's seven-segment display face, resources/fonts/MarluneSegments-Regular.ttf.

Every glyph is drawn from the seven segments of a display cell (a top, b top right, c bottom
right, d bottom, e bottom left, f top left, g middle) and a few dots and bars, all in one
advance, so numbers and names line up like a real display. The cell is narrow: JUCE scales a
face by 1 / (ascender - descender), and at height 30 three cells ("00.") must fit left of the
name, so one advance stays well under half of (ascender - descender).

Needs: python3-fonttools (Debian). The .ttf is committed, so a build never runs this; a test
checks that the committed file is still exactly what this script makes.

Usage: tools/make-display-font.py [output.ttf]
"""

import sys
import unicodedata
from pathlib import Path

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables.O_S_2f_2 import Panose

FAMILY = "Marlune Segments"
STYLE = "Regular"
POSTSCRIPT_NAME = "MarluneSegments-Regular"
VERSION = "1.000"

UNITS_PER_EM = 1000
ASCENDER = 840          # ascender - descender = 1000: at height 30 one unit is 0.03 px
DESCENDER = -160
ADVANCE = 400           # 12 px at height 30: "00." takes 36 px, "100." 48 px
FIXED_TIME = 0x7C259DC0  # 2020-01-01 in seconds since 1904, so every run writes the same bytes

# The cell's ink: 40 units of side bearing each side, digits 720 units tall.
LEFT, RIGHT = 40, 360
TOP = 720
STROKE = 80
HALF = STROKE // 2
GAP = 12                # between two segments that meet at a corner

X_LEFT, X_RIGHT = LEFT + HALF, RIGHT - HALF          # centre lines of the verticals
Y_TOP, Y_MIDDLE, Y_BOTTOM = TOP - HALF, TOP // 2, HALF
X_CENTRE = (LEFT + RIGHT) // 2


def horizontal(x0, x1, y):
    """A segment with pointed ends between two corner points on a horizontal line."""
    x0, x1 = x0 + GAP, x1 - GAP
    return [(x0, y), (x0 + HALF, y + HALF), (x1 - HALF, y + HALF), (x1, y), (x1 - HALF, y - HALF), (x0 + HALF, y - HALF)]


def vertical(x, y0, y1):
    y0, y1 = y0 + GAP, y1 - GAP
    return [(x, y0), (x - HALF, y0 + HALF), (x - HALF, y1 - HALF), (x, y1), (x + HALF, y1 - HALF), (x + HALF, y0 + HALF)]


def box(x0, y0, x1, y1):
    return [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]


PIECES = {
    "a": horizontal(X_LEFT, X_RIGHT, Y_TOP),
    "b": vertical(X_RIGHT, Y_MIDDLE, Y_TOP),
    "c": vertical(X_RIGHT, Y_BOTTOM, Y_MIDDLE),
    "d": horizontal(X_LEFT, X_RIGHT, Y_BOTTOM),
    "e": vertical(X_LEFT, Y_BOTTOM, Y_MIDDLE),
    "f": vertical(X_LEFT, Y_MIDDLE, Y_TOP),
    "g": horizontal(X_LEFT, X_RIGHT, Y_MIDDLE),
    # A point sits at the left of its own cell, close to the digit before it.
    "point": box(LEFT, 0, LEFT + STROKE, STROKE),
    "pointRight": box(RIGHT - STROKE, 0, RIGHT, STROKE),
    "pointTopLeft": box(LEFT, TOP - STROKE, LEFT + STROKE, TOP),
    "comma": [(LEFT, STROKE), (LEFT + STROKE, STROKE), (LEFT + STROKE, -40), (LEFT + 20, -150), (LEFT, -150)],
    "colonHigh": box(X_CENTRE - HALF, Y_MIDDLE + 140, X_CENTRE + HALF, Y_MIDDLE + 140 + STROKE),
    "colonLow": box(X_CENTRE - HALF, Y_MIDDLE - 140 - STROKE, X_CENTRE + HALF, Y_MIDDLE - 140),
    "barHigh": vertical(X_CENTRE, Y_MIDDLE, Y_TOP),
    "barLow": vertical(X_CENTRE, Y_BOTTOM, Y_MIDDLE),
    "plusHigh": box(X_CENTRE - HALF, Y_MIDDLE + HALF + GAP, X_CENTRE + HALF, Y_MIDDLE + 170),
    "plusLow": box(X_CENTRE - HALF, Y_MIDDLE - 170, X_CENTRE + HALF, Y_MIDDLE - HALF - GAP),
}

# The pieces of every printable ASCII character. Digits and the letters a display can show keep
# their usual forms; other letters and the signs take the nearest form the segments allow.
FORMS = {
    " ": "",
    "0": "abcdef", "1": "bc", "2": "abdeg", "3": "abcdg", "4": "bcfg",
    "5": "acdfg", "6": "acdefg", "7": "abc", "8": "abcdefg", "9": "abcdfg",
    "A": "abcefg", "B": "cdefg", "C": "adef", "D": "bcdeg", "E": "adefg", "F": "aefg",
    "G": "acdef", "H": "bcefg", "I": "ef", "J": "bcde", "K": "acefg", "L": "def",
    "M": "abcef", "N": "ceg", "O": "abcdef", "P": "abefg", "Q": "abcfg", "R": "eg",
    "S": "acdfg", "T": "defg", "U": "bcdef", "V": "bcdef", "W": "bcdefg", "X": "bcefg",
    "Y": "bcdfg", "Z": "abdeg",
    "a": "abcefg", "b": "cdefg", "c": "deg", "d": "bcdeg", "e": "abdefg", "f": "aefg",
    "g": "abcdfg", "h": "cefg", "i": "e", "j": "bcd", "k": "acefg", "l": "ef",
    "m": "abcef", "n": "ceg", "o": "cdeg", "p": "abefg", "q": "abcfg", "r": "eg",
    "s": "acdfg", "t": "defg", "u": "cde", "v": "cde", "w": "bcdefg", "x": "bcefg",
    "y": "bcdfg", "z": "abdeg",
    "!": "b pointRight", '"': "bf", "#": "bcefg", "$": "acdfg", "%": "beg pointTopLeft pointRight",
    "&": "bdefg", "'": "f", "(": "adef", ")": "abcd", "*": "abfg", "+": "g plusHigh plusLow",
    ",": "comma", "-": "g", ".": "point", "/": "beg", ":": "colonHigh colonLow",
    ";": "colonHigh comma", "<": "bcg", "=": "dg", ">": "efg", "?": "abeg", "@": "abcdeg",
    "[": "adef", "\\": "cfg", "]": "abcd", "^": "abf", "_": "d", "`": "b",
    "{": "adef", "|": "barHigh barLow", "}": "abcd", "~": "a",
}

# Latin-1 letters with a stroke, which have no decomposition to their base letter.
STROKED = {"\u00d0": "D", "\u00f0": "d", "\u00d8": "O", "\u00f8": "o"}


def pieces_of(form):
    """'abc' names single-letter segments; a form with spaces names pieces and segment runs."""
    names = []
    for word in form.split():
        names.extend([word] if word in PIECES and len(word) > 1 else list(word))
    return names


def glyph_name(character):
    return "uni%04X" % ord(character)


def draw(pieces):
    pen = TTGlyphPen(None)
    for name in pieces:
        points = PIECES[name]
        # Every piece is listed clockwise, as TrueType wants its outer contours.
        pen.moveTo(points[0])
        for point in points[1:]:
            pen.lineTo(point)
        pen.closePath()
    return pen.glyph()


def base_letter(character):
    if character in STROKED:
        return STROKED[character]
    base = unicodedata.normalize("NFD", character)[0]
    return base if base != character and base.isascii() and base.isalpha() else None


def monospaced_panose():
    panose = Panose()
    for field in ("bFamilyType", "bSerifStyle", "bWeight", "bProportion", "bContrast", "bStrokeVariation",
                  "bArmStyle", "bLetterForm", "bMidline", "bXHeight"):
        setattr(panose, field, 0)
    panose.bFamilyType = 2      # Latin text
    panose.bProportion = 9      # monospaced
    return panose


def build():
    printable = [chr(code) for code in range(0x20, 0x7F)]
    assert sorted(FORMS) == sorted(printable), "every printable ASCII character needs a form"

    glyph_order = [".notdef"] + [glyph_name(c) for c in printable]
    glyphs = {".notdef": TTGlyphPen(None).glyph()}   # blank: a character the face lacks shows nothing
    glyphs.update({glyph_name(c): draw(pieces_of(FORMS[c])) for c in printable})

    cmap = {ord(c): glyph_name(c) for c in printable}
    for code in range(0xA0, 0x100):
        base = base_letter(chr(code))
        if base is not None:
            cmap[code] = glyph_name(base)

    builder = FontBuilder(UNITS_PER_EM, isTTF=True)
    builder.setupGlyphOrder(glyph_order)
    builder.setupCharacterMap(cmap)
    builder.setupGlyf(glyphs)
    metrics = {}
    for name in glyph_order:
        glyph = glyphs[name]
        glyph.recalcBounds(builder.font["glyf"])
        metrics[name] = (ADVANCE, getattr(glyph, "xMin", 0))
    builder.setupHorizontalMetrics(metrics)
    builder.setupHorizontalHeader(ascent=ASCENDER, descent=DESCENDER)
    builder.setupNameTable({
        "copyright": "Made for Marlune by Kestro-Wave from the geometry in tools/make-display-font.py",
        "familyName": FAMILY,
        "styleName": STYLE,
        "uniqueFontIdentifier": POSTSCRIPT_NAME + " " + VERSION,
        "fullName": FAMILY + " " + STYLE,
        "psName": POSTSCRIPT_NAME,
        "version": "Version " + VERSION,
    })
    builder.setupOS2(sTypoAscender=ASCENDER, sTypoDescender=DESCENDER, sTypoLineGap=0,
                     usWinAscent=ASCENDER, usWinDescent=-DESCENDER, fsType=0, achVendID="KSWV",
                     xAvgCharWidth=ADVANCE, sxHeight=Y_MIDDLE + HALF, sCapHeight=TOP,
                     panose=monospaced_panose())
    builder.setupPost(isFixedPitch=1, underlinePosition=-100, underlineThickness=STROKE)
    builder.setupHead(unitsPerEm=UNITS_PER_EM, created=FIXED_TIME, modified=FIXED_TIME, fontRevision=1.0)
    builder.font["head"].modified = FIXED_TIME
    return builder.font


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "resources/fonts/MarluneSegments-Regular.ttf"
    font = build()
    # fontTools stamps "modified" while saving unless told not to.
    font.recalcTimestamp = False
    font.save(str(out))
    print(out)


if __name__ == "__main__":
    main()
