"""Reading the pictures the command writes, independently of its own code:
binary Netpbm and the PNG kinds it writes (8-bit RGB and RGBA, palette and
grey of 1 to 8 bits), and small clipboard files built byte by byte for the
tests."""

import struct
import zlib


def read_pnm(path):
    """(kind, width, height, rows) with rows as lists of pixels from the top:
    (r, g, b) for P6, a grey level for P5, 1 for black for P4."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 2
    wanted = 2 if data[:2] == b"P4" else 3
    while len(fields) < wanted:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while data[at:at + 1].isdigit():
            at += 1
        fields.append(int(data[start:at]))
    at += 1
    width, height = fields[0], fields[1]
    kind = data[:2].decode()
    rows = []
    for y in range(height):
        if kind == "P4":
            stride = (width + 7) // 8
            line = data[at + y * stride: at + (y + 1) * stride]
            rows.append([(line[x // 8] >> (7 - x % 8)) & 1 for x in range(width)])
        elif kind == "P5":
            rows.append(list(data[at + y * width: at + (y + 1) * width]))
        else:
            line = data[at + y * width * 3: at + (y + 1) * width * 3]
            rows.append([tuple(line[3 * x: 3 * x + 3]) for x in range(width)])
    return kind, width, height, rows


def read_png(path):
    """(width, height, rows) with rows of (r, g, b) from the top (grey levels
    as three equal components), or of (r, g, b, a) for an RGBA image."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    at, idat, palette = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8: at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert interlace == 0 and colour in (0, 2, 3, 6), (colour, interlace)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    channels = {0: 1, 2: 3, 3: 1, 6: 4}[colour]
    bits = depth * channels
    stride = (width * bits + 7) // 8
    step = max(1, bits // 8)
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1: at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = line
        if colour in (2, 6):
            rows.append([tuple(line[channels * x: channels * (x + 1)]) for x in range(width)])
        else:
            per = 8 // depth
            indices = [(line[x // per] >> (8 - depth - depth * (x % per))) & ((1 << depth) - 1)
                       for x in range(width)]
            if colour == 0:
                levels = (1 << depth) - 1
                palette = [(i * 255 // levels,) * 3 for i in range(levels + 1)]
            rows.append([palette[i] for i in indices])
    return width, height, rows


def png_colour_type(path):
    """The colour type of a PNG file's IHDR: 0 grey, 2 RGB, 3 palette, 6 RGBA."""
    with open(path, "rb") as f:
        return f.read()[25]


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def write_png(path, rows, colour, depth=8, chunks=()):
    """A PNG of rows of sample tuples (grey, grey and alpha, RGB or RGBA as
    `colour` says: 0, 4, 2 or 6) at 8 or 16 bits, unfiltered, with the
    (kind, body) chunks before its data."""
    height, width = len(rows), len(rows[0])
    size = depth // 8
    raw = b"".join(b"\0" + b"".join(v.to_bytes(size, "big") for p in row for v in p) for row in rows)
    data = (b"\x89PNG\r\n\x1a\n" +
            png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)) +
            b"".join(png_chunk(kind, body) for kind, body in chunks) +
            png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def write_png_rgba(path, rows):
    """An 8-bit RGBA PNG of rows of (r, g, b, a), unfiltered."""
    write_png(path, rows, 6)


def clip_file(entries, identifier=0xC350):
    """A clipboard file from (format, data) or (format, data, name) entries:
    89-byte directory entries with ANSI names for 0xC350, 172-byte ones with
    UTF-16 names for 0xC351 and 0xC352."""
    nt = identifier != 0xC350
    size = 172 if nt else 89
    head = struct.pack("<HH", identifier, len(entries))
    offset, directory, blocks = 4 + size * len(entries), b"", b""
    for fmt, data, *name in entries:
        name = name[0] if name else ""
        if nt:
            directory += struct.pack("<III", fmt, len(data), offset)
            directory += name.encode("utf-16-le").ljust(160, b"\0")
        else:
            directory += struct.pack("<HII", fmt, len(data), offset)
            directory += name.encode("cp1252").ljust(79, b"\0")
        offset += len(data)
        blocks += data
    return head + directory + blocks

