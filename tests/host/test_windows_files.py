"""The vexclip command on what Windows wrote: bit-field DIBs, longer headers,
CF_DIBV5 with alpha, Windows 3.x device bitmaps with their palettes, empty
entries, and the texts beside them.

Every file here is built by the test from pixels it chooses, and every
expected picture is worked out here from those pixels, not by the command.
Run by ctest like test_command.py."""

import json
import struct
import subprocess
import unittest

from pictures import png_colour_type, read_png, read_pnm, write_png_rgba
from test_command import COMMAND, SAMPLES, CommandTest, clip_file, run

CF_TEXT, CF_BITMAP, CF_OEMTEXT, CF_DIB, CF_PALETTE = 1, 2, 7, 8, 9
CF_UNICODETEXT, CF_LOCALE, CF_DIBV5 = 13, 16, 17

# The 16 standard Windows colours as the planes of a 4-plane bitmap index them.
STANDARD = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
            (0, 128, 128), (128, 128, 128), (192, 192, 192), (255, 0, 0), (0, 255, 0),
            (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]

# A small picture with corners and colours that tell rows, columns and
# channels apart: 5 x 3 pixels of (r, g, b, a), from the top.
PICTURE = [
    [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 255, 128), (0, 0, 0, 0)],
    [(16, 32, 48, 64), (200, 100, 50, 255), (8, 4, 252, 1), (99, 180, 7, 200), (255, 128, 0, 255)],
    [(1, 2, 3, 255), (128, 128, 128, 255), (250, 5, 130, 0), (40, 200, 235, 17), (77, 66, 55, 44)],
]


def mask_shift_width(mask):
    shift = (mask & -mask).bit_length() - 1
    return shift, (mask >> shift).bit_length()


def under_mask(value, mask):
    """An 8-bit component kept to the mask's width, placed under it."""
    shift, width = mask_shift_width(mask)
    return (value >> (8 - width) if width < 8 else value << (width - 8)) << shift


def widened(value, mask):
    """What a component kept under `mask` reads back as: its bits repeated
    to fill 8 bits (5 bits abcde give abcdeabc)."""
    _, width = mask_shift_width(mask)
    if width >= 8:
        return value
    kept = value >> (8 - width)
    out, have = 0, 0
    while have < 8:
        shift = 8 - have - width
        out |= kept << shift if shift >= 0 else kept >> -shift
        have += width
    return out & 255


def info_header(size, width, height, bits, compression, used=0):
    header = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, 0, 0, 0, used, 0)
    return header + bytes(size - 40) if size > 40 else header


def field_dib(picture, bits, masks, size=40, compression=3, alpha=0, top_down=False):
    """A DIB of 16 or 32 bits: masks after a 40-byte header with bit fields,
    at bytes 40 to 55 of a longer one."""
    red, green, blue = masks
    height = len(picture)
    header = bytearray(info_header(size, len(picture[0]), -height if top_down else height, bits,
                                   compression))
    tail = b""
    if size > 40:
        header[40:56] = struct.pack("<IIII", red, green, blue, alpha)
    elif compression == 3:
        tail = struct.pack("<III", red, green, blue)
    rows = b""
    stored = picture if top_down else picture[::-1]
    for row in stored:
        line = b""
        for r, g, b, a in row:
            v = under_mask(r, red) | under_mask(g, green) | under_mask(b, blue)
            if alpha:
                v |= under_mask(a, alpha)
            line += struct.pack("<H" if bits == 16 else "<I", v)
        rows += line + bytes(-len(line) % 4)
    return bytes(header) + tail + rows


def indexed_dib(indices, bits, colours, size=40, top_down=False, used=None):
    """A DIB of 1, 4 or 8 bits with `colours` as its table (biClrUsed is their
    count unless `used` says otherwise), rows padded to 4 bytes."""
    height = len(indices)
    header = info_header(size, len(indices[0]), -height if top_down else height, bits, 0,
                         len(colours) if used is None else used)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
    rows = b""
    for row in (indices if top_down else indices[::-1]):
        rows += pack_bits(row, bits, 4)
    return header + table + rows


def pack_bits(values, bits, align):
    line = bytearray((len(values) * bits + 7) // 8)
    for x, v in enumerate(values):
        at = x * bits
        line[at // 8] |= v << (8 - bits - at % 8)
    return bytes(line) + bytes(-len(line) % align)


def device_bitmap(values, planes, bits, width_bytes=None, height=None):
    """A Windows 3.x BITMAP record and its rows, top row first; each row
    holds its planes one after the other."""
    width = len(values[0])
    plane_row = (width * bits + 15) // 16 * 2 if width_bytes is None else width_bytes
    record = struct.pack("<HhhHBBI", 0, width, len(values) if height is None else height, plane_row,
                         planes, bits, 0)
    rows = b""
    for row in values:
        for plane in range(planes):
            if bits == 32:
                line = b"".join(struct.pack("<I", v) for v in row)
            elif planes > 1:
                line = pack_bits([v >> plane & 1 for v in row], 1, 1)
            else:
                line = pack_bits(row, bits, 1)
            rows += line + bytes(plane_row - len(line)) if width_bytes is None else line[:plane_row]
    return record + rows


def log_palette(colours, count=None):
    body = b"".join(bytes((r, g, b, 0)) for r, g, b in colours)
    return struct.pack("<HH", 0x300, len(colours) if count is None else count) + body


def rgb(picture):
    return [[p[:3] for p in row] for row in picture]


INDICES = [[0, 1, 2, 3, 4, 5, 6, 7, 8], [9, 10, 11, 12, 13, 14, 15, 0, 3], [15, 14, 13, 12, 11, 10, 9, 8, 7]]


class WindowsFileTest(CommandTest):
    def write(self, name, entries, identifier=0xC350):
        path = self.dir / name
        path.write_bytes(clip_file(entries, identifier))
        return path

    def described(self, clip, *options):
        result = run("info", "--json", "--entries", clip, *options, env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)[0], result.stderr

    def assertPixels(self, rows, want):
        """Rows of pixels alike, or a short message naming the first pixel
        that differs (a diff of whole pictures takes too long)."""
        if rows == want:
            return
        size = (len(rows[0]) if rows else 0, len(rows))
        self.assertEqual(size, (len(want[0]) if want else 0, len(want)), "picture sizes")
        for y, (got_row, want_row) in enumerate(zip(rows, want)):
            for x, (got, wanted) in enumerate(zip(got_row, want_row)):
                if got != wanted:
                    self.fail("pixel (%d, %d) is %r, not %r" % (x, y, got, wanted))

    def png(self, clip):
        target = self.dir / (clip.stem + ".png")
        result = self.convert(clip, target)
        return read_png(target)[2], png_colour_type(target), result.stderr


class RewriteTest(WindowsFileTest):
    def test_run_length_coded_dibs_are_decoded(self):
        colours = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]
        rgb_of = lambda rows: [[colours[i] for i in row] for row in rows]  # noqa: E731
        cases = (  # name, bits, compression, codes (rows from the bottom), rows from the top
            ("RLE8 runs and end of line", 8, 1, bytes((3, 1, 0, 0, 1, 2, 2, 3, 0, 1)),
             [[2, 3, 3], [1, 1, 1]]),
            ("RLE8 stored run, padded", 8, 1, bytes((0, 3, 1, 2, 3, 0, 0, 0, 3, 2, 0, 1)),
             [[2, 2, 2], [1, 2, 3]]),
            ("RLE8 move skips pixels", 8, 1, bytes((1, 1, 0, 2, 1, 1, 1, 3, 0, 1)),
             [[0, 0, 3], [1, 0, 0]]),
            ("RLE4 alternating run", 4, 2, bytes((3, 0x12, 0, 0, 2, 0x33, 0, 1)),
             [[3, 3, 0], [1, 2, 1]]),
            ("RLE4 stored run", 4, 2, bytes((0, 3, 0x31, 0x20, 0, 1)), [[0, 0, 0], [3, 1, 2]]),
        )
        for name, bits, compression, codes, want in cases:
            with self.subTest(name):
                header = info_header(40, 3, 2, bits, compression, len(colours))
                table = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
                clip = self.write("rle.clp", [(CF_DIB, header + table + codes)])
                described, _ = self.described(clip)
                self.assertIn("%d-bit CF_DIB from a" % bits, described["conversion"])
                self.assertIn("BI_RLE%d" % bits, described["conversion"])
                self.assertPixels(self.pixels(clip), rgb_of(want))

    def test_run_length_codes_that_leave_the_bitmap_are_damage(self):
        colours = b"".join(bytes((c, c, c, 0)) for c in range(4))
        cases = (("run past the row", bytes((4, 1, 0, 1))), ("move past the top", bytes((0, 2, 0, 5, 0, 1))),
                 ("stored run cut short", bytes((0, 5, 1, 2))))
        for name, codes in cases:
            with self.subTest(name):
                clip = self.write("rle.clp", [(CF_DIB, info_header(40, 3, 2, 8, 1, 4) + colours + codes)])
                result = run("convert", clip, self.dir / "rle.png", env=self.env)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("run-length codes are damaged", result.stderr)
                self.assertFalse((self.dir / "rle.png").exists())

    def test_dibs_the_module_would_misread_are_rewritten(self):
        # (case, DIB, bits per pixel of the rewritten entry, expected RGB rows)
        picture = rgb(PICTURE)
        cases = (
            ("16-bit 5-6-5", field_dib(PICTURE, 16, (0xF800, 0x07E0, 0x001F)), 24,
             [[(widened(r, 0xF800), widened(g, 0x07E0), widened(b, 0x1F)) for r, g, b in row]
              for row in picture]),
            ("16-bit 5-5-5 bit fields", field_dib(PICTURE, 16, (0x7C00, 0x03E0, 0x001F)), 24,
             [[(widened(r, 0x7C00), widened(g, 0x3E0), widened(b, 0x1F)) for r, g, b in row]
              for row in picture]),
            ("16-bit, 124-byte header, no compression", field_dib(PICTURE, 16, (0x7C00, 0x03E0, 0x1F),
                                                                  size=124, compression=0), 24,
             [[(widened(r, 0x7C00), widened(g, 0x3E0), widened(b, 0x1F)) for r, g, b in row]
              for row in picture]),
            ("32-bit bit fields", field_dib(PICTURE, 32, (0xFF0000, 0xFF00, 0xFF)), 24, picture),
            ("32-bit, red and blue swapped", field_dib(PICTURE, 32, (0xFF, 0xFF00, 0xFF0000)), 24, picture),
            ("32-bit, 10-bit masks", field_dib(PICTURE, 32, (0x3FF00000, 0xFFC00, 0x3FF)), 24, picture),
            ("32-bit, 108-byte header", field_dib(PICTURE, 32, (0xFF0000, 0xFF00, 0xFF), size=108), 24,
             picture),
            ("32-bit top-down", field_dib(PICTURE, 32, (0xFF0000, 0xFF00, 0xFF), top_down=True), 24,
             picture),
        )
        for name, data, bits, want in cases:
            with self.subTest(name):
                clip = self.write("dib.clp", [(CF_DIB, data)])
                described, _ = self.described(clip)
                self.assertEqual((described["bitsPerPixel"], described["imageEntry"]), (bits, 0))
                self.assertIn("rewritten as a %d-bit CF_DIB" % bits, described["conversion"])
                self.assertPixels(self.pixels(clip), want)

    def test_indexed_dibs_with_other_headers_and_tables(self):
        colours = [(10, 20, 30), (200, 0, 100), (0, 255, 0), (255, 255, 255)]
        four = [[v % 4 for v in row] for row in INDICES]
        want = [[colours[v] for v in row] for row in four]
        # Past the table's colours an index reads as black.
        black = [[colours[v] if v < 3 else (0, 0, 0) for v in row] for row in four]
        cases = (
            ("8-bit, 4 colours", indexed_dib(four, 8, colours), 8, want),
            ("4-bit top-down", indexed_dib(four, 4, colours + [(0, 0, 0)] * 12, top_down=True), 4, want),
            ("1-bit, 124-byte header", indexed_dib([[v % 2 for v in row] for row in four], 1,
                                                   colours[:2], size=124),
             1, [[colours[v % 2] for v in row] for row in four]),
            ("8-bit, 3 colours", indexed_dib(four, 8, colours[:3]), 8, black),
        )
        for name, data, bits, rows in cases:
            with self.subTest(name):
                clip = self.write("indexed.clp", [(CF_DIB, data)])
                self.assertEqual(self.described(clip)[0]["bitsPerPixel"], bits)
                self.assertPixels(self.pixels(clip), rows)

    def test_colour_table_on_a_true_colour_image_moves_the_rows(self):
        rows = b""
        for row in rgb(PICTURE)[::-1]:
            line = b"".join(bytes((b, g, r)) for r, g, b in row)
            rows += line + bytes(-len(line) % 4)
        data = info_header(40, 5, 3, 24, 0, used=2) + bytes(8) + rows
        clip = self.write("table.clp", [(CF_DIB, data)])
        self.assertPixels(self.pixels(clip), rgb(PICTURE))

    def test_plain_dibs_reach_the_module_unchanged(self):
        for name in ("bitmap-8bit.clp", "bitmap-24bit.clp", "bitmap-32bit.clp", "text.clp"):
            with self.subTest(name):
                described, _ = self.described(SAMPLES / name)
                want = "drawn by the module from the text" if name == "text.clp" else "passed to the module as it is"
                self.assertEqual(described["conversion"], want)
                self.assertEqual(described["warnings"], [])

    def test_bitfield_samples(self):
        # Its CF_DIB, behind which the CF_DIBV5 with alpha is the picture.
        self.convert(SAMPLES / "bitfields-32bit.clp", self.dir / "dib.ppm", "--entry", 0)
        self.assertPixels(read_pnm(self.dir / "dib.ppm")[3], self.pixels(SAMPLES / "bitmap-24bit.clp"))
        plain = self.pixels(SAMPLES / "bitmap-24bit.clp")
        want = [[(widened(r, 0xF800), widened(g, 0x7E0), widened(b, 0x1F)) for r, g, b in row] for row in plain]
        self.assertPixels(self.pixels(SAMPLES / "bitfields-16bit.clp"), want)
        self.assertEqual(list((self.dir / "tmp").iterdir()), [], "temporary copies left behind")


class AlphaTest(WindowsFileTest):
    def test_dibv5_alpha_is_kept_straight_in_png(self):
        data = field_dib(PICTURE, 32, (0xFF0000, 0xFF00, 0xFF), size=124, alpha=0xFF000000)
        clip = self.write("v5.clp", [(CF_DIBV5, data)])
        rows, colour, _ = self.png(clip)
        self.assertEqual(colour, 6)
        self.assertPixels(rows, PICTURE)
        described, _ = self.described(clip)
        self.assertEqual((described["bitsPerPixel"], described["alpha"], described["imageFormat"]), (32, True, 17))

    def test_other_outputs_composite_over_white(self):
        data = field_dib(PICTURE, 32, (0xFF0000, 0xFF00, 0xFF), size=124, alpha=0xFF000000)
        clip = self.write("v5.clp", [(CF_DIBV5, data)])
        rows = self.pixels(clip)
        # In the stored values, as PNG input, ImageMagick and Pillow flatten.
        self.assertPixels(rows, [[tuple((p[3] * c + (255 - p[3]) * 255 + 127) // 255 for c in p[:3])
                                  for p in row] for row in PICTURE])

    def test_alpha_all_zero_or_without_mask_is_opaque(self):
        clear = [[p[:3] + (0,) for p in row] for row in PICTURE]
        cases = (("alpha mask, every alpha 0", CF_DIBV5,
                  field_dib(clear, 32, (0xFF0000, 0xFF00, 0xFF), size=124, alpha=0xFF000000)),
                 ("no alpha mask", CF_DIBV5, field_dib(PICTURE, 32, (0xFF0000, 0xFF00, 0xFF), size=124)),
                 ("bit fields after a 40-byte header", CF_DIB,
                  field_dib(PICTURE, 32, (0xFF0000, 0xFF00, 0xFF))))
        for name, fmt, data in cases:
            with self.subTest(name):
                clip = self.write("opaque.clp", [(fmt, data)])
                rows, colour, _ = self.png(clip)
                self.assertEqual((colour, rows), (2, rgb(PICTURE)))

    def test_alpha_sample(self):
        rows, colour, _ = self.png(SAMPLES / "dibv5-alpha.clp")
        self.assertEqual(colour, 6)
        for x, y in ((0, 0), (7, 47), (8, 0), (20, 10), (63, 47)):
            with self.subTest(x=x, y=y):
                inside = (x - 44) ** 2 + (y - 20) ** 2 < 100
                want = (255, 255, 255) if inside else (4 * x, 5 * y, 255 - 2 * x)
                self.assertEqual(rows[y][x], want + (0 if x < 8 else 255 - 5 * y,))


class DeviceBitmapTest(WindowsFileTest):
    def test_kinds_of_device_bitmap(self):
        palette = [(i, 255 - i, (7 * i) % 256) for i in range(256)]
        eight = [[v * 17 for v in row] for row in INDICES]
        colours = [[0xFF0000, 0x00FF00, 0x0000FF, 0x123456], [0xFFFFFF, 0, 0x808080, 0xABCDEF]]
        # (case, entries, bits of the entry made, expected rows, warning or None)
        cases = (
            ("1 plane of 1 bit", [(CF_BITMAP, device_bitmap([[v % 2 for v in r] for r in INDICES], 1, 1))], 1,
             [[(255, 255, 255) if v % 2 else (0, 0, 0) for v in r] for r in INDICES], None),
            ("4 planes of 1 bit", [(CF_BITMAP, device_bitmap(INDICES, 4, 1))], 4,
             [[STANDARD[v] for v in r] for r in INDICES], None),
            ("1 plane of 8 bits with CF_PALETTE", [(CF_BITMAP, device_bitmap(eight, 1, 8)),
                                                   (CF_PALETTE, log_palette(palette))], 8,
             [[palette[v] for v in r] for r in eight], "took the 256 colours of the CF_PALETTE entry"),
            ("palette before the bitmap", [(CF_PALETTE, log_palette(palette)),
                                           (CF_BITMAP, device_bitmap(eight, 1, 8))], 8,
             [[palette[v] for v in r] for r in eight], "took the 256 colours of the CF_PALETTE entry"),
            ("1 plane of 32 bits", [(CF_BITMAP, device_bitmap(colours, 1, 32))], 24,
             [[(v >> 16, v >> 8 & 255, v & 255) for v in r] for r in colours], None),
            ("1 plane of 4 bits", [(CF_BITMAP, device_bitmap(INDICES, 1, 4))], 4,
             [[STANDARD[v] for v in r] for r in INDICES], "(a guess)"),
        )
        for name, entries, bits, want, warning in cases:
            with self.subTest(name):
                clip = self.write("ddb.clp", entries)
                result = run("convert", clip, self.dir / "ddb.ppm", env=self.env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertPixels(read_pnm(self.dir / "ddb.ppm")[3], want)
                described, _ = self.described(clip)
                self.assertEqual(described["bitsPerPixel"], bits)
                if warning is None:
                    self.assertNotIn("warning", result.stderr)
                    self.assertEqual(described["warnings"], [])
                else:
                    self.assertIn("ddb.clp: warning: ", result.stderr)
                    self.assertIn(warning, result.stderr)
                    self.assertTrue(any(warning in w for w in described["warnings"]), described["warnings"])

    def test_eight_bits_without_a_palette_say_what_was_guessed(self):
        values = [[0, 7, 8, 248, 255, 100]]
        clip = self.write("guess.clp", [(CF_BITMAP, device_bitmap(values, 1, 8))])
        result = run("convert", clip, self.dir / "guess.ppm", env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("guess.clp: warning: an 8-bit device bitmap without a CF_PALETTE entry", result.stderr)
        self.assertIn("(a guess)", result.stderr)
        self.assertEqual(read_pnm(self.dir / "guess.ppm")[3],
                         [[(0, 0, 0), (192, 192, 192), (0, 0, 0), (128, 128, 128), (255, 255, 255), (0, 0, 0)]])

    def test_short_palette_leaves_black_and_says_so(self):
        values = [[0, 1, 2, 3]]
        clip = self.write("short.clp", [(CF_BITMAP, device_bitmap(values, 1, 8)),
                                        (CF_PALETTE, log_palette([(9, 8, 7), (1, 2, 3)]))])
        result = run("convert", clip, self.dir / "short.ppm", env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("indices from 2 on are past the CF_PALETTE's colours", result.stderr)
        self.assertPixels(read_pnm(self.dir / "short.ppm")[3], [[(9, 8, 7), (1, 2, 3), (0, 0, 0), (0, 0, 0)]])

    def test_rows_longer_than_the_pixels(self):
        # bmWidthBytes beyond what 3 pixels need: the rest of each row is skipped.
        values = [[1, 0, 1], [0, 1, 0]]
        data = device_bitmap(values, 1, 1, width_bytes=6)
        data = data[:14] + b"".join(pack_bits(r, 1, 1) + b"\xff" * 5 for r in values)
        clip = self.write("wide.clp", [(CF_BITMAP, data)])
        white, black = (255, 255, 255), (0, 0, 0)
        self.assertPixels(self.pixels(clip), [[white, black, white], [black, white, black]])

    def test_device_bitmap_samples(self):
        self.assertPixels(self.pixels(SAMPLES / "win3-bitmap-1bit.clp"), self.pixels(SAMPLES / "bitmap-1bit.clp"))
        self.assertPixels(self.pixels(SAMPLES / "empty-entries.clp"), self.pixels(SAMPLES / "bitmap-1bit.clp"))
        self.assertPixels(self.pixels(SAMPLES / "win3-bitmap-8bit.clp"), self.pixels(SAMPLES / "bitmap-8bit.clp"))
        rows = self.pixels(SAMPLES / "win3-bitmap-4plane.clp")
        for y in range(48):
            for x in range(64):
                index = 15 if (x - 40) ** 2 + (y - 24) ** 2 < 144 else 0 if y < 6 else x // 4
                self.assertEqual(rows[y][x], STANDARD[index], (x, y))


class ChoiceTest(WindowsFileTest):
    def test_which_entry_gives_the_picture(self):
        plain = indexed_dib([[0, 1]], 8, [(1, 2, 3), (4, 5, 6)])
        v5 = field_dib(PICTURE, 32, (0xFF0000, 0xFF00, 0xFF), size=124)
        ddb = device_bitmap([[1, 0]], 1, 1)
        text = b"caption\0"
        cases = (
            ("CF_DIB before CF_DIBV5", [(CF_DIBV5, v5), (CF_DIB, plain)], 1, CF_DIB),
            ("CF_DIBV5 before CF_BITMAP", [(CF_BITMAP, ddb), (CF_DIBV5, v5)], 1, CF_DIBV5),
            ("CF_TEXT before CF_DIB", [(CF_DIBV5, v5), (CF_TEXT, text), (CF_DIB, plain)], 1, CF_TEXT),
            ("CF_UNICODETEXT is no picture", [(CF_UNICODETEXT, "x".encode("utf-16-le")), (CF_BITMAP, ddb)], 1,
             CF_BITMAP),
            ("the first CF_BITMAP", [(CF_PALETTE, log_palette([])), (CF_BITMAP, ddb), (CF_BITMAP, b"")], 1,
             CF_BITMAP),
            ("the first CF_DIBV5", [(0, b""), (CF_DIBV5, v5), (CF_DIBV5, b"")], 1, CF_DIBV5),
        )
        for name, entries, index, fmt in cases:
            with self.subTest(name):
                clip = self.write("choice.clp", entries)
                described, _ = self.described(clip)
                self.assertEqual((described["imageEntry"], described["imageFormat"]), (index, fmt))
                self.assertEqual(described["entries"][index]["use"].split(":")[0], "the picture")

    def test_nt_file_with_alpha_takes_its_cf_dibv5(self):
        # The CF_DIBV5 with alpha is what the clipboard synthesised the CF_DIB from.
        described, _ = self.described(SAMPLES / "bitfields-32bit.clp")
        self.assertEqual((described["layout"], described["imageEntry"], described["imageFormat"]),
                         ("0xC351", 1, CF_DIBV5))
        self.assertEqual((described["bitsPerPixel"], described["alpha"]), (32, True))

    def test_what_a_real_clipboard_meant_displaces_its_cf_dib(self):
        plain = indexed_dib([[0, 1]], 8, [(1, 2, 3), (4, 5, 6)])
        alpha = field_dib(PICTURE, 32, (0xFF0000, 0xFF00, 0xFF), size=124, alpha=0xFF000000)
        opaque = field_dib(PICTURE, 32, (0xFF0000, 0xFF00, 0xFF), size=124)
        png = self.dir / "entry.png"
        write_png_rgba(png, PICTURE)
        png_entry = (0xC123, png.read_bytes(), "PNG")
        cases = (  # name, entries, picture entry, its stored format, RGBA pixels or None
            ("CF_DIBV5 with alpha", [(CF_DIB, plain), (CF_DIBV5, alpha)], 1, CF_DIBV5, PICTURE),
            ("CF_DIBV5 without alpha", [(CF_DIB, plain), (CF_DIBV5, opaque)], 0, CF_DIB, None),
            ("PNG", [(CF_DIB, plain), (CF_DIBV5, alpha), png_entry], 2, 0xC123, PICTURE),
            ("damaged PNG", [(CF_DIB, plain), (0xC123, b"\x89PNG\r\n\x1a\nno", "PNG")], 0, CF_DIB, None),
            ("text is not displaced", [(CF_TEXT, b"x\0"), (CF_DIBV5, alpha)], 0, CF_TEXT, None),
            ("a PNG alone", [(CF_UNICODETEXT, b"x\0"), png_entry], 1, 0xC123, PICTURE),
            ("CF_DIBV5 before a PNG alone", [(CF_DIBV5, alpha), png_entry], 1, 0xC123, PICTURE),
        )
        for name, entries, index, fmt, pixels in cases:
            with self.subTest(name):
                clip = self.write("meant.clp", entries)
                described, _ = self.described(clip)
                self.assertEqual((described["imageEntry"], described["imageFormat"]), (index, fmt))
                if pixels is not None:
                    self.assertPixels(self.png(clip)[0], pixels)

    def test_display_formats_stand_in_for_the_plain_ones(self):
        ddb = device_bitmap([[1, 0, 1]], 1, 1)
        for name, plain, shown, index in (("bitmap", CF_BITMAP, 0x82, 1), ("text", CF_TEXT, 0x81, 1)):
            with self.subTest(name):
                data = ddb if plain == CF_BITMAP else b"Shown\0"
                clip = self.write("shown.clp", [(CF_LOCALE, bytes(4)), (shown, data)])
                described, _ = self.described(clip)
                self.assertEqual((described["imageEntry"], described["imageFormat"]), (index, shown))
                self.assertEqual(self.pixels(clip), self.pixels(self.write("plain.clp", [(plain, data)])))

    def test_entry_option_converts_any_picture(self):
        red = indexed_dib([[0]], 8, [(255, 0, 0)])
        blue = indexed_dib([[0, 0]], 8, [(0, 0, 255)])
        clip = self.write("many.clp", [(CF_TEXT, b"x\0"), (CF_DIB, red), (CF_UNICODETEXT, b"y\0"),
                                       (CF_DIB, blue), (CF_LOCALE, b"\x09\x04\0\0")])
        for entry, want in ((1, [[(255, 0, 0)]]), (3, [[(0, 0, 255)] * 2])):
            with self.subTest(entry):
                result = self.convert(clip, self.dir / "e.ppm", "--entry", entry)
                self.assertEqual(read_pnm(self.dir / "e.ppm")[3], want)
                self.assertNotIn("converted the first", result.stderr)
        for entry in (0, 2):  # CF_TEXT, and the CF_TEXT made from CF_UNICODETEXT
            self.convert(clip, self.dir / "e.ppm", "--entry", entry)
            self.assertEqual(read_pnm(self.dir / "e.ppm")[1:3], (8, 16))
        for entry, message in ((4, "entry 4 (CF_LOCALE) holds no picture"), (9, "there is no entry 9")):
            with self.subTest(entry):
                result = run("convert", clip, self.dir / "f.ppm", "--entry", entry, env=self.env)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)
        png = self.dir / "p.png"
        write_png_rgba(png, [[(1, 2, 3, 255)]])
        for source, target, entry in ((png, "p.clp", 1), (clip, "p.ppm", -1)):
            with self.subTest(entry):
                result = run("convert", source, self.dir / target, "--entry", entry, env=self.env)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("--entry", result.stderr)

    def test_a_later_picture_after_a_rewritten_one_is_noted(self):
        clip = self.write("two.clp", [(CF_DIB, field_dib(PICTURE, 32, (0xFF0000, 0xFF00, 0xFF))),
                                      (CF_TEXT, b"caption\0")])
        result = self.convert(clip, self.dir / "two.ppm")
        self.assertIn("more than one picture", result.stderr)
        self.assertPixels(read_pnm(self.dir / "two.ppm")[3], rgb(PICTURE))


    def test_an_entry_the_module_refuses_behind_the_picture_leaves_the_picture(self):
        packed = bytearray(indexed_dib([[0, 1]], 8, [(0, 0, 0)] * 256))
        packed[16:20] = struct.pack("<I", 1)  # run-length encoded: the module refuses it
        clip = self.write("behind.clp", [(CF_DIB, field_dib(PICTURE, 32, (0xFF0000, 0xFF00, 0xFF))),
                                         (CF_DIB, bytes(packed))])
        result = self.convert(clip, self.dir / "behind.ppm")
        self.assertIn("behind.clp: an entry behind the picture cannot be read: compressed bitmap "
                      "(FLT_ERR_COMPRESSION); converted the picture", result.stderr)
        self.assertPixels(read_pnm(self.dir / "behind.ppm")[3], rgb(PICTURE))


class HostileEntryTest(WindowsFileTest):
    def test_entries_that_cannot_be_read_are_clear_errors(self):
        ddb = device_bitmap([[1, 2, 3, 4]] * 4, 1, 8)
        huge = bytearray(field_dib(PICTURE, 32, (0xFF0000, 0xFF00, 0xFF), size=124))
        huge[4:12] = struct.pack("<ii", 0x7FFFFFFF, 0x7FFFFFFF)
        cases = (
            ("device bitmap rows past its block", [(CF_BITMAP, ddb[:-3])], "rows of 4 bytes run past its block"),
            ("bmWidthBytes 0", [(CF_BITMAP, ddb[:6] + b"\0\0" + ddb[8:])], "bmWidthBytes) is 0"),
            ("bmWidthBytes too short", [(CF_BITMAP, ddb[:6] + b"\2\0" + ddb[8:])], "are shorter than 4 pixels"),
            ("bmWidthBytes too short for 1 bit", [(CF_BITMAP, device_bitmap([[1] * 24], 1, 1, width_bytes=2))],
             "are shorter than 24 pixels of 1 bit\n"),
            ("no width", [(CF_BITMAP, ddb[:2] + b"\0\0" + ddb[4:])], "it has no pixels"),
            ("negative height", [(CF_BITMAP, ddb[:4] + b"\xfc\xff" + ddb[6:])], "it has no pixels"),
            ("BITMAP record cut short", [(CF_BITMAP, b"device bitmap")], "shorter than the 14-byte BITMAP"),
            ("BITMAP record of a byte", [(CF_BITMAP, b"d")], "block of 1 byte is shorter than the 14-byte BITMAP"),
            ("3 planes of 8 bits", [(CF_BITMAP, ddb[:8] + b"\3\x08" + ddb[10:] * 3)], "cannot be read"),
            ("LOGPALETTE count past its block", [(CF_BITMAP, ddb), (CF_PALETTE, log_palette([(1, 2, 3)] * 4, 300))],
             "CF_PALETTE counts 300 colours but its block of 20 bytes holds 4"),
            ("LOGPALETTE header cut short", [(CF_BITMAP, ddb), (CF_PALETTE, b"\0\3")], "shorter than a LOGPALETTE"),
            ("masks of 0", [(CF_DIB, field_dib(PICTURE, 32, (0xFF0000, 0xFF00, 0xFF))[:40] + bytes(12))],
             "a bit-field mask is 0"),
            ("masks cut short", [(CF_DIB, field_dib(PICTURE, 16, (0xF800, 0x7E0, 0x1F))[:46])],
             "masks are cut short"),
            ("DIBV5 rows past its block", [(CF_DIBV5, bytes(huge))], "run past its block"),
            ("DIBV5 header cut short", [(CF_DIBV5, bytes(huge[:100]))], "124-byte bitmap header is cut short"),
            ("unknown header", [(CF_DIB, struct.pack("<I", 64) + bytes(huge[4:]))], "bitmap header of 64 bytes"),
            ("DIBV5 JPEG-compressed", [(CF_DIBV5, info_header(124, 4, 4, 8, 4) + bytes(1024 + 16))],
             "compression 4 cannot be read"),
        )
        for name, entries, message in cases:
            with self.subTest(name):
                clip = self.write("hostile.clp", entries)
                for args in (("info", clip), ("convert", clip, self.dir / "hostile.png")):
                    result = run(*args, env=self.env)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn("hostile.clp: reading entry ", result.stderr)
                    self.assertIn(message, result.stderr)
                    self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertFalse((self.dir / "hostile.png").exists())
        self.assertEqual(list((self.dir / "tmp").iterdir()), [], "temporary copies left behind")

    def test_block_past_the_end_of_the_file(self):
        data = bytearray(clip_file([(CF_DIBV5, field_dib(PICTURE, 32, (0xFF0000, 0xFF00, 0xFF), size=124))]))
        data[10:14] = struct.pack("<I", 0x7FFFFFF0)  # offset
        (self.dir / "past.clp").write_bytes(data)
        result = run("info", self.dir / "past.clp", env=self.env)
        self.assertEqual(result.returncode, 1)
        self.assertIn("past.clp: reading entry 0 (CF_DIBV5): its block of", result.stderr)
        self.assertIn("runs past the end of the file", result.stderr)

    def test_json_names_the_code(self):
        clip = self.write("hostile.clp", [(CF_BITMAP, b"short")])
        result = run("info", "--json", "--entries", clip, env=self.env)
        self.assertEqual(result.returncode, 1)
        described = json.loads(result.stdout)[0]
        self.assertEqual(described["error"], "FLT_ERR_READ")
        self.assertEqual([e["name"] for e in described["entries"]], ["CF_BITMAP"])


class SizeLimitTest(WindowsFileTest):
    """Headers and directories that claim more than the file holds end with a
    clear error, or the entry is passed over, before anything is allocated
    for what they claim."""

    def test_pictures_taller_than_their_files_are_refused(self):
        tall = clip_file([(CF_DIB, info_header(40, 1, 300_000_000, 24, 0) + bytes(4))])
        self.assertEqual(len(tall), 137)
        nt = clip_file([(CF_DIB, info_header(40, 41, 536_870_944, 8, 0) + bytes(1024 + 44))], 0xC351)
        for name, data, rows in (("tall.clp", tall, "300000000 rows of 4 bytes"),
                                 ("nt-tall.clp", nt, "536870944 rows of 44 bytes")):
            with self.subTest(name):
                (self.dir / name).write_bytes(data)
                result = run("convert", self.dir / name, self.dir / "out.png", env=self.env)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(name + ": loading: read failed or file cut short (FLT_ERR_READ)",
                              result.stderr)
                self.assertIn(rows, result.stderr)
                self.assertFalse((self.dir / "out.png").exists())

    def test_a_picture_over_the_limit_is_refused(self):
        # Run-length codes of two bytes (end of bitmap) may stand for any size.
        rle = info_header(40, 30000, 30000, 8, 1) + bytes(1024) + bytes((0, 1))
        clip = self.write("rle.clp", [(CF_DIB, rle)])
        result = run("convert", clip, self.dir / "out.png", env=self.env)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("image too large: 30000 × 30000 at 8 bits needs 900000000 bytes, over the "
                      "limit of 268435456", result.stderr)

    def test_entries_past_the_end_of_the_file(self):
        text = bytearray(clip_file([(CF_TEXT, b"x" * 677)]))
        self.assertEqual(len(text), 770)
        text[6:10] = struct.pack("<I", 3_000_000_000)  # the text's length
        (self.dir / "text.clp").write_bytes(text)
        result = run("info", self.dir / "text.clp", env=self.env)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("text.clp: reading entry 0 (CF_TEXT): its block of 3000000000 bytes at 93 "
                      "runs past the end of the file (770 bytes)", result.stderr)

        behind = bytearray(clip_file([(CF_DIB, info_header(40, 2, 2, 24, 0) + bytes(16)),
                                      (CF_TEXT, b"hello\0")]))
        behind[4 + 89 + 2:4 + 89 + 6] = struct.pack("<I", 3_000_000_000)
        (self.dir / "behind.clp").write_bytes(behind)
        result = run("convert", self.dir / "behind.clp", self.dir / "out.png", env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("behind.clp: warning: entry 1 (CF_TEXT): its block of 3000000000 bytes at "
                      "238 runs past the end of the file (244 bytes); passed over", result.stderr)
        self.assertNotIn("more than one picture", result.stderr)
        self.assertEqual(list((self.dir / "tmp").iterdir()), [], "temporary copies left behind")


class EntriesTest(WindowsFileTest):
    def test_info_describes_the_stored_picture(self):
        cases = (  # name, entries, stored text, stored JSON facts
            ("5-6-5 bit fields", [(CF_DIB, field_dib(PICTURE, 16, (0xF800, 0x07E0, 0x001F)))],
             "16 bpp, BI_BITFIELDS", {"bitsPerPixel": 16, "compression": "BI_BITFIELDS", "topDown": False}),
            ("top-down", [(CF_DIB, field_dib(PICTURE, 32, (0xFF0000, 0xFF00, 0xFF), top_down=True))],
             "32 bpp, BI_BITFIELDS, top-down", {"topDown": True}),
            ("device bitmap", [(CF_BITMAP, device_bitmap([[1, 0]], 1, 1))], "device bitmap, 1 plane of 1 bit",
             {"format": CF_BITMAP}),
        )
        for name, entries, text, facts in cases:
            with self.subTest(name):
                clip = self.write("stored.clp", entries)
                described, _ = self.described(clip)
                self.assertEqual(described["stored"]["text"], text)
                self.assertLessEqual(facts.items(), described["stored"].items())
                table = run("info", clip, env=self.env).stdout
                self.assertIn(text, table.splitlines()[1])

    def test_entries_say_what_entry_takes_and_what_is_cut_short(self):
        plain = indexed_dib([[0, 1]], 8, [(1, 2, 3), (4, 5, 6)])
        short = info_header(124, 4, 4, 8, 0).ljust(124, b"\0") + bytes(16)  # no colour table
        clip = self.write("short.clp", [(CF_DIB, plain), (CF_LOCALE, bytes(4)), (CF_DIBV5, short)])
        described, _ = self.described(clip)
        entries = described["entries"]
        self.assertEqual([e["entryOption"] for e in entries], [True, False, True])
        self.assertNotIn("cutShort", entries[0])
        self.assertEqual(entries[2]["cutShort"], {"needed": 124 + 1024 + 16, "holds": 140})
        listing = run("info", "--entries", clip, env=self.env).stdout
        self.assertIn("--entry takes entries 0 and 2", listing)
        self.assertIn("cut short: its header, colour table and rows need 1164 bytes", listing)
        result = run("convert", "--entry", "2", clip, self.dir / "short.png", env=self.env)
        self.assertEqual(result.returncode, 1, result.stderr)

    def test_entries_are_listed_with_names_lengths_and_uses(self):
        result = run("info", "--entries", SAMPLES / "win3-bitmap-8bit.clp", SAMPLES / "nt-layout.clp",
                     SAMPLES / "empty-entries.clp", env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        out = result.stdout
        self.assertIn("win3-bitmap-8bit.clp: 2 entries; the picture is entry 0 (CF_BITMAP), rewritten as an "
                      "8-bit CF_DIB from a device bitmap, 1 plane of 8 bits", out)
        self.assertRegex(out, r"\n +0 +2 +CF_BITMAP +3086 +the picture: rewritten")
        self.assertRegex(out, r"\n +1 +9 +CF_PALETTE +1028 +the colours of the picture's device bitmap")
        self.assertRegex(out, r"\n +0 +65537 +Vexclip Private +8 +not read")
        self.assertRegex(out, r"\n +0 +0 +empty +0 +empty; passed over")
        self.assertIn("warning: an 8-bit device bitmap holds indices", result.stderr)

    def test_entries_in_json(self):
        described, _ = self.described(SAMPLES / "windows-text.clp")
        self.assertEqual([(e["format"], e["name"], e["length"]) for e in described["entries"]],
                         [(13, "CF_UNICODETEXT", 168), (16, "CF_LOCALE", 4), (1, "CF_TEXT", 84),
                          (7, "CF_OEMTEXT", 84)])
        self.assertEqual(described["imageEntry"], 2)
        self.assertIn("vexclip text writes", described["entries"][0]["use"])
        self.assertEqual([e["codePage"] for e in described["entries"]], [None, None, 1252, 850])  # German

    def test_text_entries_name_their_code_pages(self):
        clip = self.write("russian.clp", [(CF_UNICODETEXT, "Привет\0".encode("utf-16-le")),
                                          (CF_LOCALE, struct.pack("<I", 0x419)),
                                          (CF_OEMTEXT, "Привет".encode("cp866") + b"\0")])
        described, _ = self.described(clip)
        self.assertEqual([e["codePage"] for e in described["entries"]], [None, None, 866])
        self.assertEqual(described["imageEntry"], 0)
        self.assertIn("CF_TEXT made from it in code page 1251 (CF_LOCALE 0x0419)", described["conversion"])
        result = run("info", "--entries", clip, env=self.env)
        self.assertIn("code pages 1251 (ANSI) and 866 (OEM)", result.stdout)
        self.assertIn("code page 866 (CF_LOCALE 0x0419)", result.stdout)
        given, _ = self.described(clip, "--codepage", "1253")
        self.assertEqual([e["codePage"] for e in given["entries"]], [None, None, 737])

    def test_registered_formats_show_their_stored_names(self):
        clip = self.write("named.clp", [(0xC123, b"rich"), (CF_TEXT, b"x\0")])
        data = bytearray(clip.read_bytes())
        data[4 + 10:4 + 10 + 9] = b"Rich Text"
        data[4 + 89 + 10:4 + 89 + 10 + 3] = b"Caf\xe9"[:3]
        clip.write_bytes(data)
        described, _ = self.described(clip)
        self.assertEqual([e["name"] for e in described["entries"]], ["Rich Text", "CF_TEXT"])
        self.assertEqual(described["entries"][1]["storedName"], "Caf")


class TextCommandTest(WindowsFileTest):
    LINES = "Café crème € 2,50\r\nGrüße “aus” Köln ± ½\r\nend"

    def text(self, clip, *options, code=0):
        result = subprocess_run(["text", clip, *options], self.env)
        self.assertEqual(result.returncode, code, result.stderr)
        return result

    def test_each_text_format(self):
        oem = "Café crème 2,50\r\nGrüße aus Köln ± ½\r\nend"
        cases = (
            ("CF_UNICODETEXT", [(CF_UNICODETEXT, self.LINES.encode("utf-16-le") + b"\0\0")], self.LINES),
            ("CF_TEXT", [(CF_TEXT, self.LINES.encode("cp1252") + b"\0")], self.LINES),
            ("CF_OEMTEXT", [(CF_OEMTEXT, oem.encode("cp437") + b"\0")], oem),
            ("CF_TEXT up to its NUL", [(CF_TEXT, b"before\0after\0")], "before"),
            ("CF_TEXT without NUL", [(CF_TEXT, b"no end")], "no end"),
            ("CF_UNICODETEXT up to a zero unit", [(CF_UNICODETEXT, "ab\0cd".encode("utf-16-le"))], "ab"),
            ("CF_UNICODETEXT with a surrogate pair", [(CF_UNICODETEXT, "x\U0001F600y\0".encode("utf-16-le"))],
             "x\U0001F600y"),
            ("CF_UNICODETEXT before CF_TEXT", [(CF_TEXT, b"ansi\0"), (CF_OEMTEXT, b"oem\0"),
                                               (CF_UNICODETEXT, "wide\0".encode("utf-16-le"))], "wide"),
            ("CF_TEXT before CF_OEMTEXT", [(CF_OEMTEXT, b"oem\0"), (CF_LOCALE, b"\x07\x04\0\0"),
                                           (CF_TEXT, b"ansi\0")], "ansi"),
            ("empty CF_TEXT", [(CF_TEXT, b"\0")], ""),
            ("CF_TEXT in the locale's ANSI code page",
             [(CF_TEXT, "Привет".encode("cp1251") + b"\0"), (CF_LOCALE, struct.pack("<I", 0x419))], "Привет"),
            ("CF_OEMTEXT in the locale's OEM code page",
             [(CF_LOCALE, struct.pack("<I", 0x419)), (CF_OEMTEXT, "Привет".encode("cp866") + b"\0")], "Привет"),
            ("CF_OEMTEXT of Greek", [(CF_OEMTEXT, "Αθήνα".encode("cp737")), (CF_LOCALE, struct.pack("<I", 0x408))],
             "Αθήνα"),
            ("CF_TEXT in Shift-JIS", [(CF_TEXT, "日本語".encode("cp932")), (CF_LOCALE, struct.pack("<I", 0x411))],
             "日本語"),
            ("an unknown LCID", [(CF_TEXT, "Café".encode("cp1252")), (CF_LOCALE, struct.pack("<I", 0x4FF))],
             "Café"),
        )
        for name, entries, want in cases:
            with self.subTest(name):
                clip = self.write("text.clp", entries)
                result = self.text(clip)
                self.assertEqual(result.stdout_bytes.decode("utf-8"), want)
                self.assertEqual(result.stderr, "")

    def test_code_pages_given(self):
        russian = self.write("russian.clp", [(CF_TEXT, "Привет".encode("cp1251")),
                                             (CF_LOCALE, struct.pack("<I", 0x408))])
        self.assertEqual(self.text(russian, "--codepage", "1251").stdout_bytes.decode(), "Привет")
        self.assertEqual(self.text("--codepage", "1251,866", russian).stdout_bytes.decode(), "Привет")
        before = subprocess_run(["--codepage", "1251", "text", russian], self.env)
        self.assertEqual((before.returncode, before.stdout_bytes.decode()), (0, "Привет"), before.stderr)
        oem = self.write("oem.clp", [(CF_OEMTEXT, "Привет".encode("cp866"))])
        self.assertEqual(self.text(oem, "--codepage", "1251,866").stdout_bytes.decode(), "Привет")
        for bad in ("12", "1251,", "utf-8", "1251,1252"):
            with self.subTest(bad):
                result = self.text(oem, "--codepage", bad, code=2)
                self.assertIn("--codepage", result.stderr)

    def test_convert_draws_in_the_files_or_the_given_code_page(self):
        text = "Привет".encode("cp1251")
        russian = self.write("russian.clp", [(CF_TEXT, text), (CF_LOCALE, struct.pack("<I", 0x419))])
        plain = self.write("plain.clp", [(CF_TEXT, text)])

        def picture(clip, *options):
            out = self.dir / "out.pgm"
            result = run("convert", clip, out, *options, env=self.env)
            self.assertEqual(result.returncode, 0, result.stderr)
            return out.read_bytes()

        self.assertNotEqual(picture(russian), picture(plain))
        self.assertEqual(picture(plain, "--codepage", "1251"), picture(russian))
        self.assertEqual(picture(russian, "--codepage", "1252"), picture(plain))
        result = run("convert", "--codepage", "0", plain, self.dir / "x.pgm", env=self.env)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertFalse((self.dir / "x.pgm").exists())

    def test_line_ends_kept_unless_lf(self):
        clip = self.write("lines.clp", [(CF_TEXT, b"one\r\ntwo\r\n\r\nthree\rfour\0")])
        self.assertEqual(self.text(clip).stdout_bytes, b"one\r\ntwo\r\n\r\nthree\rfour")
        self.assertEqual(self.text(clip, "--lf").stdout_bytes, b"one\ntwo\n\nthree\rfour")

    def test_nt_sample_and_output_file(self):
        out = self.dir / "out.txt"
        out.write_bytes(b"old")
        self.text(SAMPLES / "windows-text.clp", "-o", out)
        want = "Clipboard text from vexclip\r\nCafé crème € 2,50\r\nGrüße aus Köln ± ½\r\n“quoted” © 1992"
        self.assertEqual(out.read_bytes(), want.encode("utf-8"))
        self.assertEqual(self.leftovers(self.dir), [])
        self.assertEqual(self.text(SAMPLES / "text.clp").stdout_bytes, want.encode("utf-8"))

    def test_bytes_without_a_character_are_replaced_and_reported(self):
        clip = self.write("odd.clp", [(CF_TEXT, b"a\x81b\0")])
        result = self.text(clip)
        self.assertEqual(result.stdout_bytes.decode("utf-8"), "a\ufffdb")
        self.assertIn("odd.clp: warning: 1 byte of entry 0 (CF_TEXT) has no character in code page 1252", result.stderr)
        lone = self.write("lone.clp", [(CF_UNICODETEXT, b"a\0\x00\xd8b\0\0\0")])
        self.assertEqual(self.text(lone).stdout_bytes.decode("utf-8"), "a\ufffdb")

    def test_files_without_text(self):
        cases = (
            ("picture.clp", clip_file([(CF_DIB, indexed_dib([[0]], 1, [(0, 0, 0)])), (CF_PALETTE, b"")]),
             "no text (CF_UNICODETEXT, CF_TEXT or CF_OEMTEXT) in the clipboard file; it holds CF_DIB (8), "
             "CF_PALETTE (9)"),
            ("nothing.clp", clip_file([]), "it holds no entries"),
            ("empty.clp", struct.pack("<HH", 0xC350, 1) + bytes(89), "it holds no entries"),
            ("garbage.clp", b"not a clipboard file", "garbage.clp: reading: not a clipboard file (FLT_ERR_FORMAT)"),
            ("cut.clp", clip_file([(CF_UNICODETEXT, b"abcd")])[:-2], "runs past the end of the file"),
        )
        for name, data, message in cases:
            with self.subTest(name):
                (self.dir / name).write_bytes(data)
                result = self.text(self.dir / name, code=1)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout_bytes, b"")
        result = self.text(self.dir / "missing.clp", code=1)
        self.assertIn("missing.clp: reading: no such file", result.stderr)


def subprocess_run(args, env):
    """The command with its output as bytes (stdout_bytes) and errors as text."""
    done = subprocess.run([COMMAND, *map(str, args)], env=env, capture_output=True, check=False)
    done.stdout_bytes = done.stdout
    done.stderr = done.stderr.decode("utf-8", "replace")
    return done


if __name__ == "__main__":
    unittest.main()
