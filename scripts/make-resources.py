"""Draws the setup program's wordmark and icon from the Bold font, writes the
licence text and the resource script. Called by scripts/make-resources with
the output folder and the font package's licence file; deterministic, so the
checksum list only changes when the art does."""
import io
import re
import struct
import sys
from pathlib import Path

from fontTools.ttLib import TTFont
from PIL import Image, ImageChops, ImageDraw, ImageFont

OUT = Path(sys.argv[1])
FONT_LICENSE = Path(sys.argv[2])
ROOT = OUT.parent
BOLD = str(OUT / "fonts/SairaSemiCondensed-Bold.ttf")

WHITE = (255, 255, 255)
ACCENT = (0xD9, 0x14, 0xFA)
ACCENT_LIGHT = (0xE4, 0x58, 0xFF)
ACCENT_DARK = (0xA0, 0x0C, 0xBE)
GROUND = (14, 15, 18)

WORDMARK_SIZE = (1400, 156)
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
SUPERSAMPLE = 4


def check_fonts():
    """Every character of the three text tables must be in every face."""
    source = (ROOT / "setup/texts.cpp").read_text(encoding="utf-8")
    chars = set()
    for literal in re.findall(r'L"((?:[^"\\]|\\.)*)"', source):
        chars.update(literal.encode("latin-1", "backslashreplace").decode("unicode_escape"))
    for name in ("Regular", "Medium", "SemiBold", "Bold"):
        font = TTFont(OUT / f"fonts/SairaSemiCondensed-{name}.ttf")
        cmap = font.getBestCmap()
        missing = sorted(c for c in chars if ord(c) not in cmap and c not in "\n")
        if missing:
            sys.exit(f"make-resources: {name} lacks {missing!r}")


def shear(img, amount):
    """Leans the lettering forward without moving its baseline centre."""
    w, h = img.size
    return img.transform((w, h), Image.AFFINE, (1, amount, -amount * h / 2, 0, 1, 0), resample=Image.BICUBIC)


def vertical_gradient(size, top, bottom):
    w, h = size
    col = Image.new("RGB", (1, h))
    for y in range(h):
        t = y / max(1, h - 1)
        col.putpixel((0, y), tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)))
    return col.resize((w, h))


def wordmark():
    """QUOR in white, VEX in the accent, spaced to fill the width."""
    s = SUPERSAMPLE
    W, H = WORDMARK_SIZE[0] * s, WORDMARK_SIZE[1] * s
    margin = 6 * s
    letters = "QUORVEX"
    # Size the letters so that the cap height plus the tail of the Q fills
    # the height; space them moderately and centre the word.
    probe = ImageFont.truetype(BOLD, 100 * s)
    span = probe.getbbox("Q")[3] - probe.getbbox("H")[1]
    size = int(100 * s * (H - 2 * margin) / span)
    font = ImageFont.truetype(BOLD, size)
    top = font.getbbox("H")[1]
    boxes = [font.getbbox(ch) for ch in letters]
    widths = [b[2] - b[0] for b in boxes]
    spacing = size * 0.16
    total = sum(widths) + spacing * (len(letters) - 1)
    mask_white = Image.new("L", (W, H), 0)
    mask_accent = Image.new("L", (W, H), 0)
    x = (W - total) / 2
    for i, ch in enumerate(letters):
        target = mask_white if i < 4 else mask_accent
        ImageDraw.Draw(target).text((x - boxes[i][0], margin - top), ch, font=font, fill=255)
        x += widths[i] + spacing
    mask_white = shear(mask_white, -0.12)
    mask_accent = shear(mask_accent, -0.12)
    img = Image.new("RGBA", (W, H), (0, 0, 0, 0))
    img.paste(Image.new("RGB", (W, H), WHITE), (0, 0), mask_white)
    img.paste(vertical_gradient((W, H), ACCENT_LIGHT, ACCENT), (0, 0), mask_accent)
    alpha = ImageChops.lighter(mask_white, mask_accent)
    img.putalpha(alpha)
    img = img.resize(WORDMARK_SIZE, Image.LANCZOS)
    return img


def rounded_mask(size, radius, s=SUPERSAMPLE):
    m = Image.new("L", (size * s, size * s), 0)
    ImageDraw.Draw(m).rounded_rectangle((0, 0, size * s - 1, size * s - 1), radius * s, fill=255)
    return m.resize((size, size), Image.LANCZOS)


def icon_image(size):
    """An accent tile with a white Q. From 48 pixels on it carries the
    background's raised-triangle motif and a rim light; the small sizes keep
    only the tile and a hinted letter drawn at their own size."""
    large = size >= 48
    radius = max(3, round(size * 0.22))
    tile = vertical_gradient((size, size), ACCENT_LIGHT, ACCENT_DARK).convert("RGBA")
    if large:
        s = SUPERSAMPLE
        facets = Image.new("RGBA", (size * s, size * s), (0, 0, 0, 0))
        d = ImageDraw.Draw(facets)
        side = size * s * 0.62
        hgt = side * 0.8660254
        for (cx, cy, up, shade) in ((0.18, 0.95, True, (255, 255, 255, 34)), (0.92, 0.28, False, (40, 0, 60, 60)),
                                    (0.55, 1.02, False, (40, 0, 60, 46))):
            x0, y0 = cx * size * s, cy * size * s
            pts = ([(x0 - side / 2, y0), (x0 + side / 2, y0), (x0, y0 - hgt)] if up else
                   [(x0 - side / 2, y0 - hgt), (x0 + side / 2, y0 - hgt), (x0, y0)])
            d.polygon(pts, fill=shade)
        tile = Image.alpha_composite(tile, facets.resize((size, size), Image.LANCZOS))
    # The letter: supersampled for large sizes, hinted at the target size for small ones.
    if large:
        s = SUPERSAMPLE
        font = ImageFont.truetype(BOLD, int(size * 0.80 * s))
        glyph = Image.new("L", (size * s, size * s), 0)
        bb = font.getbbox("Q")
        gx = (size * s - (bb[2] - bb[0])) / 2 - bb[0]
        cap = font.getbbox("H")
        gy = (size * s - (cap[3] - cap[1])) / 2 - cap[1] - size * s * 0.02
        ImageDraw.Draw(glyph).text((gx, gy), "Q", font=font, fill=255)
        glyph = glyph.resize((size, size), Image.LANCZOS)
        shadow = Image.new("RGBA", (size, size), (30, 0, 45, 0))
        shadow.putalpha(glyph.point(lambda v: v * 90 // 255))
        tile = Image.alpha_composite(tile, ImageChops.offset(shadow, 0, max(1, size // 48)))
    else:
        font = ImageFont.truetype(BOLD, round(size * 0.95))
        glyph = Image.new("L", (size, size), 0)
        bb = font.getbbox("Q")
        cap = font.getbbox("H")
        gx = round((size - (bb[2] - bb[0])) / 2 - bb[0])
        gy = round((size - (cap[3] - cap[1])) / 2 - cap[1] - size * 0.04)
        ImageDraw.Draw(glyph).text((gx, gy), "Q", font=font, fill=255)
    white = Image.new("RGBA", (size, size), WHITE + (0,))
    white.putalpha(glyph)
    tile = Image.alpha_composite(tile, white)
    if large:
        rim = Image.new("L", (size * SUPERSAMPLE, size * SUPERSAMPLE), 0)
        ImageDraw.Draw(rim).rounded_rectangle((0, 0, size * SUPERSAMPLE - 1, size * SUPERSAMPLE - 1),
                                              radius * SUPERSAMPLE, outline=70, width=max(SUPERSAMPLE, size // 32 * SUPERSAMPLE // 2))
        rim = rim.resize((size, size), Image.LANCZOS)
        light = Image.new("RGBA", (size, size), WHITE + (0,))
        light.putalpha(rim)
        tile = Image.alpha_composite(tile, light)
    mask = rounded_mask(size, radius) if large else rounded_mask(size, radius, 8)
    tile.putalpha(ImageChops.multiply(tile.getchannel("A"), mask))
    return tile


def ico_bytes(images):
    """An .ico with 32-bit BGRA bitmaps (and their AND masks) up to 128
    pixels and a PNG image at 256, as Windows expects."""
    blobs = []
    for img in images:
        w, h = img.size
        if w >= 256:
            buf = io.BytesIO()
            img.save(buf, "PNG", optimize=True)
            blobs.append(buf.getvalue())
            continue
        header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        rows = []
        px = img.tobytes("raw", "BGRA")
        for y in range(h - 1, -1, -1):
            rows.append(px[y * w * 4:(y + 1) * w * 4])
        mask_stride = ((w + 31) // 32) * 4
        mask_rows = []
        alpha = img.getchannel("A")
        for y in range(h - 1, -1, -1):
            bits = bytearray(mask_stride)
            for x in range(w):
                if alpha.getpixel((x, y)) == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask_rows.append(bytes(bits))
        blobs.append(header + b"".join(rows) + b"".join(mask_rows))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for img, blob in zip(images, blobs):
        w, h = img.size
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    return out + b"".join(blobs)


def dep5_license(path, name):
    """The text of a stand-alone 'License: name' paragraph (or of the first
    paragraph naming it) in a Debian copyright file."""
    lines = Path(path).read_text(encoding="utf-8").split("\n")
    for i, line in enumerate(lines):
        if line.strip() == f"License: {name}" and i + 1 < len(lines) and lines[i + 1].startswith(" "):
            body = []
            for l in lines[i + 1:]:
                if not l.startswith(" "):
                    break
                body.append("" if l.strip() == "." else l[1:])
            return "\n".join(body).rstrip() + "\n"
    sys.exit(f"make-resources: no {name} text in {path}")


def gcc_exception():
    """The exception's full text: from its title to the first paragraph break
    of three newlines (the end of its section 2)."""
    text = Path("/usr/share/doc/gcc-mingw-w64-base/copyright").read_text(encoding="utf-8")
    start = text.index("GCC RUNTIME LIBRARY EXCEPTION")
    section = text[start:]
    stop = section.find("\n\n\n")
    return (section[:stop] if stop > 0 else section).rstrip() + "\n"


def licenses():
    rule = "=" * 72
    parts = [
        "Quorvex Setup - third-party components\n\n"
        "quorvex-setup.exe and uninstall.exe contain the following components.\n"
        "Each is used under the licence reproduced after its name.\n",
    ]

    def section(title, body):
        parts.append(f"\n{rule}\n{title}\n{rule}\n\n{body}")

    section("Saira SemiCondensed fonts (SIL Open Font License 1.1)",
            FONT_LICENSE.read_text(encoding="utf-8").strip() + "\n")
    section("Mbed TLS (Apache License 2.0)\nCopyright The Mbed TLS Contributors",
            Path("/usr/share/common-licenses/Apache-2.0").read_text(encoding="utf-8"))
    section("Zstandard (zstd) (BSD 3-Clause License)\nCopyright (c) Meta Platforms, Inc. and affiliates.",
            dep5_license("/usr/share/doc/libzstd-dev/copyright", "BSD-3-clause"))
    section("libsodium (ISC License)\nCopyright (c) 2013-2023 Frank Denis <j at pureftpd dot org>",
            dep5_license("/usr/share/doc/libsodium-dev/copyright", "ISC"))
    section("MinGW-w64 runtime (Zope Public License 2.1)\nCopyright (c) 2009-2016 the mingw-w64 project",
            dep5_license("/usr/share/doc/mingw-w64-common/copyright", "ZPL-2.1"))
    section("MinGW-w64 winpthreads (MIT License)\nCopyright (c) 2011 mingw-w64 project",
            dep5_license("/usr/share/doc/mingw-w64-common/copyright", "expat"))
    section("GCC runtime libraries (libgcc, libstdc++): GNU GPL 3 with the\nGCC Runtime Library Exception 3.1",
            gcc_exception())
    text = "".join(parts)
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


ASSETS_RC = """// Generated by scripts/make-resources: the fonts, wordmark, licence text and icon.
1 ICON "icon.ico"
101 RCDATA "fonts/SairaSemiCondensed-Regular.ttf"
102 RCDATA "fonts/SairaSemiCondensed-Medium.ttf"
103 RCDATA "fonts/SairaSemiCondensed-SemiBold.ttf"
104 RCDATA "fonts/SairaSemiCondensed-Bold.ttf"
110 RCDATA "wordmark.png"
120 RCDATA "licenses.txt"
"""


def main():
    check_fonts()
    wordmark().save(OUT / "wordmark.png", optimize=True)
    (OUT / "icon.ico").write_bytes(ico_bytes([icon_image(s) for s in ICON_SIZES]))
    (OUT / "licenses.txt").write_bytes(licenses().encode("utf-8"))
    (OUT / "assets.rc").write_text(ASSETS_RC, encoding="utf-8")


main()
