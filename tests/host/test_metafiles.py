"""Clipboard files whose picture is a metafile: the command draws the
CF_ENHMETAFILE, else the CF_METAFILEPICT, at --dpi or --width, on white or
transparent, and says what it drew. Run by ctest like test_command.py."""

import json
import struct
import unittest

from pictures import clip_file, read_png
from test_command import CommandTest, run

CF_METAFILEPICT, CF_DIB, CF_ENHMETAFILE, CF_HDROP = 3, 8, 14, 15
WHITE, BLACK, RED = (255, 255, 255), (0, 0, 0), (255, 0, 0)


def emf(width, height, *records):
    """An EMF whose frame is width x height pixels at 96 dpi on a 96-dpi
    device, with records of (type, 32-bit fields...)."""
    body = b"".join(struct.pack("<II", kind, 8 + 4 * len(fields)) +
                    struct.pack("<%dI" % len(fields), *[f & 0xFFFFFFFF for f in fields])
                    for kind, *fields in records)
    body += struct.pack("<5I", 14, 20, 0, 16, 20)
    header = struct.pack("<II4i4iIIIIHHIIIiiii", 1, 88, 0, 0, width - 1, height - 1, 0, 0,
                         width * 2540 // 96, height * 2540 // 96, 0x464D4520, 0x10000,
                         88 + len(body), len(records) + 2, 4, 0, 0, 0, 0, 960, 960, 254, 254)
    return header + body


def wmf(*records, objects=4):
    """WMF bits: header, records of (function, 16-bit params...), EOF."""
    body = b"".join(struct.pack("<IH", 3 + len(params), function) +
                    struct.pack("<%dh" % len(params), *params) for function, *params in records)
    body += struct.pack("<IH", 3, 0)
    return struct.pack("<HHHIHIH", 1, 9, 0x300, (18 + len(body)) // 2, objects, 5, 0) + body


def pict(mode, x, y, bits, nt=False):
    """A CF_METAFILEPICT block: the 8-byte (16 in NT files) header, the bits."""
    return (struct.pack("<iiiI", mode, x, y, 0) if nt else struct.pack("<hhhH", mode, x, y, 0)) + bits


# A black 20 x 10 rectangle at (10, 10) with a red pen, in both formats.
RED_PEN_EMF = (38, 1, 0, 1, 0, 0x0000FF)
EMF_RECT = emf(96, 48, RED_PEN_EMF, (37, 1), (37, 0x80000004), (43, 10, 10, 30, 20))
WMF_RECT = wmf((0x0103, 8), (0x020C, 48, 96), (0x02FA, 0, 1, 0, 0x00FF, 0), (0x012D, 0),
               (0x02FC, 0, 0, 0, 0), (0x012D, 1), (0x041B, 20, 30, 10, 10))
# A WMF's rectangle leaves out its right and bottom edges; an EMF plays in
# GM_ADVANCED, where they are drawn.
WMF_PIXELS = {(10, 10): RED, (29, 19): RED, (15, 15): BLACK, (30, 15): WHITE, (5, 5): WHITE}
RECT_PIXELS = {(10, 10): RED, (30, 20): RED, (29, 19): BLACK, (31, 15): WHITE, (5, 5): WHITE}


class MetafileTest(CommandTest):
    def picture(self, entries, *options, identifier=0xC350, name="meta.clp"):
        clip = self.dir / name
        clip.write_bytes(clip_file(entries, identifier))
        png = self.dir / (name + ".png")
        result = run("convert", clip, png, *options, env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        width, height, rows = read_png(png)
        return width, height, rows, result.stderr

    def assertPixels(self, rows, expected, scale=1):
        for (x, y), colour in expected.items():
            self.assertEqual(rows[y * scale][x * scale][:3], colour, (x, y))


class DrawTest(MetafileTest):
    def test_each_format_alone_and_in_nt_files(self):
        cases = (
            ("emf", [(CF_ENHMETAFILE, EMF_RECT)], 0xC350, RECT_PIXELS),
            ("wmf", [(CF_METAFILEPICT, pict(8, 2540, 1270, WMF_RECT))], 0xC350, WMF_PIXELS),
            ("nt emf", [(CF_ENHMETAFILE, EMF_RECT)], 0xC351, RECT_PIXELS),
            ("nt wmf", [(CF_METAFILEPICT, pict(8, 2540, 1270, WMF_RECT, nt=True))], 0xC351,
             WMF_PIXELS),
        )
        for label, entries, identifier, pixels in cases:
            with self.subTest(label):
                width, height, rows, _ = self.picture(entries, identifier=identifier)
                self.assertEqual((width, height), (96, 48))
                self.assertPixels(rows, pixels)

    def test_dpi_width_background_and_smoothing(self):
        entries = [(CF_ENHMETAFILE, EMF_RECT)]
        width, height, rows, _ = self.picture(entries, "--dpi", "192")
        self.assertEqual((width, height), (192, 96))
        self.assertPixels(rows, RECT_PIXELS, scale=2)
        width, height, rows, _ = self.picture(entries, "--width", "48")
        self.assertEqual((width, height), (48, 24))
        _, _, rows, _ = self.picture(entries, "--background", "none")
        self.assertEqual(rows[5][5], (0, 0, 0, 0))
        self.assertEqual(rows[15][15], (0, 0, 0, 255))
        diagonal = emf(96, 96, (27, 5, 5), (54, 90, 40))
        _, _, rows, _ = self.picture([(CF_ENHMETAFILE, diagonal)])
        self.assertEqual({p for row in rows for p in row}, {WHITE, BLACK})
        _, _, rows, _ = self.picture([(CF_ENHMETAFILE, diagonal)], "--antialias")
        self.assertGreater(len({p for row in rows for p in row}), 2)

    def test_records_not_drawn_are_warned_of(self):
        picture = emf(96, 48, (53, 0, 0), (53, 1), (43, 0, 0, 10, 10))
        _, _, rows, stderr = self.picture([(CF_ENHMETAFILE, picture)])
        self.assertIn("meta.clp: warning: 2 records not drawn: EMR_EXTFLOODFILL \u00d7 2", stderr)
        self.assertEqual(rows[5][5], WHITE)  # the default white brush, black pen
        self.assertEqual(rows[0][5], BLACK)


class ChoiceTest(MetafileTest):
    def test_the_emf_is_drawn_and_the_wmf_when_it_cannot_be(self):
        other = wmf((0x0103, 8), (0x020C, 48, 96), (0x02FC, 0, 0xFF, 0, 0), (0x012D, 0),
                    (0x041B, 48, 96, 0, 0))  # all red
        both = [(CF_METAFILEPICT, pict(8, 2540, 1270, other)), (CF_ENHMETAFILE, EMF_RECT)]
        _, _, rows, stderr = self.picture(both)
        self.assertPixels(rows, RECT_PIXELS)
        self.assertNotIn("warning", stderr)

        broken = [(CF_METAFILEPICT, pict(8, 2540, 1270, other)), (CF_ENHMETAFILE, b"not an EMF")]
        _, _, rows, stderr = self.picture(broken)
        self.assertEqual(rows[30][50], RED)
        self.assertIn("entry 1 (CF_ENHMETAFILE) could not be drawn (the data does not begin with "
                      "an EMF header); entry 0 (CF_METAFILEPICT) was drawn instead", stderr)

    def test_a_bitmap_comes_before_the_metafiles(self):
        dib = struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 24, 0, 4, 0, 0, 0, 0) + bytes((0, 0, 255, 0))
        width, height, rows, _ = self.picture([(CF_ENHMETAFILE, EMF_RECT), (CF_DIB, dib)])
        self.assertEqual((width, height, rows[0][0]), (1, 1, RED))

    def test_metafile_header_without_its_bits_says_so(self):
        clip = self.dir / "header.clp"
        clip.write_bytes(clip_file([(CF_METAFILEPICT, pict(8, 2540, 2540, b""))]))
        result = run("convert", clip, self.dir / "h.png", env=self.env)
        self.assertEqual(result.returncode, 1)
        self.assertIn("reading entry 0 (CF_METAFILEPICT): the metafile itself was not saved: "
                      "the entry holds only its 8-byte METAFILEPICT header", result.stderr)


class OptionsTest(MetafileTest):
    def test_options_without_a_metafile_in_the_run_are_usage_errors(self):
        plain = self.dir / "plain.clp"
        plain.write_bytes(clip_file([(CF_HDROP, b"x")]))
        meta = self.dir / "meta.clp"
        meta.write_bytes(clip_file([(CF_ENHMETAFILE, EMF_RECT)]))
        (self.dir / "out").mkdir()
        cases = (
            (("convert", plain, self.dir / "p.png", "--dpi", "200"), 2,
             "--dpi sets how metafiles are drawn, and no input of this run holds one"),
            (("info", plain, "--antialias"), 2, "--antialias sets how metafiles are drawn"),
            (("convert", "-o", self.dir / "out", plain, meta, "--width", "50"), 1, "plain.clp"),
            (("convert", meta, self.dir / "m.png", "--dpi", "96", "--width", "5"), 2, "excludes"),
            (("convert", meta, self.dir / "m.png", "--background", "black"), 2, "--background"),
            (("extract", "-o", self.dir / "out", meta, "--dpi", "50"), 2, "give --draw"),
        )
        for args, status, message in cases:
            with self.subTest(args=args[:2]):
                result = run(*args, env=self.env)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
        self.assertEqual(read_png(self.dir / "out" / "meta.png")[:2], (50, 25))


class InfoTest(MetafileTest):
    def test_info_reports_size_and_records_of_each_metafile(self):
        clip = self.dir / "meta.clp"
        clip.write_bytes(clip_file([(CF_METAFILEPICT, pict(8, 2540, 1270, WMF_RECT)),
                                    (CF_ENHMETAFILE, EMF_RECT)]))
        result = run("info", "--json", "--entries", "--dpi", "192", clip, env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        described = json.loads(result.stdout)[0]
        self.assertEqual((described["width"], described["height"]), (192, 96))
        self.assertEqual(described["imageEntry"], 1)
        emf_entry, wmf_entry = described["entries"][1], described["entries"][0]
        self.assertEqual(emf_entry["metafile"], {"width": 192, "height": 96, "records": 6,
                                                 "description": "frame 0,0 to 2540,1270 (0.01 mm)"})
        self.assertEqual(wmf_entry["metafile"]["records"], 9)
        self.assertEqual((wmf_entry["metafile"]["width"], wmf_entry["metafile"]["height"]),
                         (192, 96))
        self.assertIn("not drawn", wmf_entry["use"])
        result = run("info", "--entries", clip, env=self.env)
        self.assertIn("CF_ENHMETAFILE (EMF, 6 records, frame 0,0 to 2540,1270 (0.01 mm): "
                      "96 x 48 pixels)", result.stdout)


class ExtractDrawTest(MetafileTest):
    def test_draw_writes_each_metafile_as_png_beside_it(self):
        clip = self.dir / "meta.clp"
        clip.write_bytes(clip_file([(CF_METAFILEPICT, pict(8, 2540, 1270, WMF_RECT)),
                                    (CF_ENHMETAFILE, EMF_RECT)]))
        out = self.dir / "out"
        result = run("extract", "-o", out, "--draw", "--width", "192", clip, env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        manifest = json.loads((out / "meta" / "manifest.json").read_text())
        for index, stem, pixels in ((0, "00-CF_METAFILEPICT", WMF_PIXELS),
                                    (1, "01-CF_ENHMETAFILE", RECT_PIXELS)):
            self.assertEqual(manifest["entries"][index]["drawn"], stem + ".png")
            width, height, rows = read_png(out / "meta" / (stem + ".png"))
            self.assertEqual((width, height), (192, 96))
            self.assertPixels(rows, pixels, scale=2)
        self.assertTrue((out / "meta" / "01-CF_ENHMETAFILE.emf").exists())
        plain = run("extract", "-o", self.dir / "plain", clip, env=self.env)
        self.assertEqual(plain.returncode, 0, plain.stderr)
        self.assertFalse((self.dir / "plain" / "meta" / "01-CF_ENHMETAFILE.png").exists())


if __name__ == "__main__":
    unittest.main()
