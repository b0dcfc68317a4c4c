#!/usr/bin/env python3
"""Seeds for the fuzz harnesses, in one folder per kind of input: clp
(clipboard files of the samples and the test fixtures), metafile (the test
metafiles), load and pixbuf (the clipboard files with the bytes that choose
the call), dib, ddb and text (entry blocks taken from those files), png, bmp
and pnm (small images of each depth and kind the readers know).
Usage: make-seeds.py TOP OUT"""

import io
import os
import struct
import sys
import zlib

CF_TEXT, CF_BITMAP, CF_OEMTEXT, CF_DIB, CF_PALETTE, CF_UNICODETEXT, CF_DIBV5 = 1, 2, 7, 8, 9, 13, 17


def entries(data):
    """(format, block) of each directory entry whose block is in the file."""
    if len(data) < 4:
        return []
    layout, count = struct.unpack_from("<HH", data)
    nt = layout in (0xC351, 0xC352)
    if layout != 0xC350 and not nt:
        return []
    size = 172 if nt else 89
    found = []
    for i in range(count):
        at = 4 + size * i
        if at + size > len(data):
            break
        if nt:
            fmt, length, offset = struct.unpack_from("<III", data, at)
        else:
            fmt, length, offset = struct.unpack_from("<HII", data, at)
        if offset + length <= len(data):
            found.append((fmt, data[offset:offset + length]))
    return found


def clip_files(top):
    for folder in ("samples", "tests/fixtures"):
        for root, _, names in os.walk(os.path.join(top, folder)):
            for name in sorted(names):
                path = os.path.join(root, name)
                if name.endswith(".clp") and os.path.getsize(path) < 256 * 1024:
                    yield path


def bmp(bits, width, height, rows, header=40, colours=(), top_down=False, compression=0,
        masks=b""):
    """A BMP file of the given header size; `rows` from the bottom (or top)."""
    if header == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
        table = b"".join(bytes((b, g, r)) for r, g, b in colours)
    else:
        info = struct.pack("<IiiHHIIiiII", header, width, -height if top_down else height, 1, bits,
                           compression, 0, 2835, 2835, len(colours), 0) + bytes(header - 40)
        table = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
    pixels = b"".join(rows)
    offset = 14 + len(info) + len(masks) + len(table)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + masks + \
        table + pixels


def bmp_seeds():
    grey = [(i * 17, i * 17, i * 17) for i in range(16)]
    yield "1bit", bmp(1, 5, 2, [b"\xa8\0\0\0", b"\x50\0\0\0"], colours=[(0, 0, 0), (255, 255, 255)])
    yield "4bit", bmp(4, 3, 2, [b"\x01\x20\0\0", b"\xfe\xd0\0\0"], colours=grey)
    yield "8bit-short-table", bmp(8, 2, 2, [b"\0\1\0\0", b"\2\1\0\0"],
                                  colours=[(255, 0, 0), (0, 255, 0), (0, 0, 255)])
    yield "16bit", bmp(16, 2, 2, [b"\x1f\x00\xe0\x03", b"\x00\x7c\xff\x7f"])
    yield "24bit-top-down", bmp(24, 2, 2, [b"\0\0\xff\0\xff\0\0\0", b"\xff\0\0\xff\xff\xff\0\0"],
                                top_down=True)
    yield "32bit", bmp(32, 2, 1, [b"\1\2\3\4\5\6\7\x08"])
    yield "core-header", bmp(1, 2, 1, [b"\x40\0\0\0"], header=12, colours=[(9, 8, 7), (1, 2, 3)])
    yield "v5-header", bmp(24, 1, 1, [b"\1\2\3\0"], header=124)
    yield "bitfields", bmp(16, 1, 1, [b"\xff\xff\0\0"], compression=3,
                           masks=struct.pack("<III", 0xF800, 0x7E0, 0x1F))


def pnm_seeds():
    yield "p1", b"P1\n# plain\n3 2\n1 0 1\n010\n"
    yield "p2", b"P2\n2 2\n15\n0 5\n10 15\n"
    yield "p3", b"P3\n2 1\n255\n255 0 0  0 0 255\n"
    yield "p4", b"P4\n10 2\n\xa5\x40\x5a\x80"
    yield "p5", b"P5\n3 1\n255\n\x00\x80\xff"
    yield "p5-16bit", b"P5 2 1 65535\n\x00\x00\xff\xff"
    yield "p6", b"P6\n2 1\n255\n\xff\x00\x00\x00\xff\x00"
    yield "p6-16bit", b"P6\n1 1\n1000\n\x03\xe8\x00\x00\x01\xf4"


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, depth, colour, rows, interlace=0, extra=b""):
    """A PNG of filtered `rows` (each with its filter byte)."""
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + extra + \
        png_chunk(b"IDAT", zlib.compress(b"".join(rows))) + png_chunk(b"IEND", b"")


def png_seeds():
    yield "1bit-grey", png(10, 2, 1, 0, [b"\0\xa5\x40", b"\1\x5a\x80"])
    yield "2bit-palette", png(3, 1, 2, 3, [b"\0\x1b"],
                              extra=png_chunk(b"PLTE", bytes(range(12))) +
                              png_chunk(b"tRNS", b"\x80\xff"))
    yield "8bit-grey-alpha", png(2, 1, 8, 4, [b"\0\x10\x80\xf0\x40"])
    yield "8bit-rgb", png(2, 2, 8, 2, [b"\0" + bytes(range(6)), b"\2" + bytes(range(6))])
    yield "8bit-rgba-interlaced", png(3, 3, 8, 6, [b"\0" + bytes(4)] + [b"\0" + bytes(8)] +
                                      [b"\0" + bytes(4)] + [b"\0" + bytes(12)] * 2, interlace=1)
    yield "16bit-rgb", png(1, 1, 16, 2, [b"\0\xff\xff\x00\x00\x80\x00"],
                           extra=png_chunk(b"gAMA", struct.pack(">I", 45455)))


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def main():
    top, out = sys.argv[1], sys.argv[2]
    for path in clip_files(top):
        data = open(path, "rb").read()
        name = os.path.relpath(path, top).replace(os.sep, "-")
        write(os.path.join(out, "clp"), name, data)
        # The last byte picks the call: describe, load into a sink, a scaled
        # load of 64 x 32 with alpha, a whole image with alpha. The loader's:
        # the pieces' sizes, then its own size or a thumbnail of 64 x 32.
        for choice, size in ((0, b""), (1, b""), (6, b"\x40\x20\0\0"), (7, b"")):
            write(os.path.join(out, "load"), f"{name}-{choice}", data + size + bytes([choice]))
        for choice, size in ((0, b""), (4, b"\x40\x20")):
            write(os.path.join(out, "pixbuf"), f"{name}-{choice}",
                  data + size + bytes([7, choice]))
        palette = None
        for fmt, block in entries(data):
            if fmt == CF_PALETTE and palette is None:
                palette = block
        for i, (fmt, block) in enumerate(entries(data)):
            if fmt in (CF_DIB, CF_DIBV5):
                write(os.path.join(out, "dib"), f"{name}-{i}", block)
            elif fmt == CF_BITMAP:
                tail = b"" if palette is None else palette
                write(os.path.join(out, "ddb"), f"{name}-{i}",
                      block + tail + struct.pack("<I", len(tail)) + bytes([palette is not None]))
            elif fmt in (CF_TEXT, CF_OEMTEXT, CF_UNICODETEXT):
                encoding = {CF_TEXT: 0, CF_OEMTEXT: 1, CF_UNICODETEXT: 2}[fmt]
                write(os.path.join(out, "text"), f"{name}-{i}", block + bytes([encoding]))
    metafiles = os.path.join(top, "tests", "fixtures", "metafile")
    for name in sorted(os.listdir(metafiles)) if os.path.isdir(metafiles) else []:
        write(os.path.join(out, "metafile"), name, open(os.path.join(metafiles, name), "rb").read())
    for kind, seeds in (("bmp", bmp_seeds), ("pnm", pnm_seeds), ("png", png_seeds)):
        for name, data in seeds():
            write(os.path.join(out, kind), f"{name}.{kind}", data)


if __name__ == "__main__":
    main()
